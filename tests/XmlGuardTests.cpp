#include "../core/XmlGuard.h"
#include "HostileFileCorpus.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
// Depth of the deepest element, counted without recursion.
int depthOf (const juce::XmlElement& root)
{
    struct Level
    {
        const juce::XmlElement* element;
        int depth;
    };

    std::vector<Level> pending{{&root, 1}};
    int deepest = 0;

    while (!pending.empty())
    {
        const auto level = pending.back();
        pending.pop_back();
        deepest = std::max (deepest, level.depth);

        for (auto* child : level.element->getChildIterator())
            pending.push_back ({child, level.depth + 1});
    }

    return deepest;
}

std::string repeated (const std::string& text, int times)
{
    std::string result;

    for (int i = 0; i < times; ++i)
        result += text;

    return result;
}

// A nest deep enough to overflow the framework's recursive parser.
std::string deepNest() { return repeated ("<n>", 40000) + repeated ("</n>", 40000); }

bool guardAccepts (const std::string& text) { return xmlguard::isSafeText (text); }
} // namespace

TEST (XmlGuard, StrayMarkupBeforeDeepNestingIsRefused)
{
    // Each prefix once made the rest of the document look like a quoted value or a comment.
    const struct
    {
        const char* name;
        std::string prefix;
    } cases[] = {
        {"double quote inside a tag", "<r><q \">"},
        {"single quote inside a tag", "<r><q '>"},
        {"quote inside a comment in a tag", "<r><q <!-- \" --> >"},
        {"quote in character data", "<r>it's \""},
        {"unknown entity holding markup", "<r>&<b x=\";"},
        {"instruction between elements and text", "<r><?x?>t"},
        {"document type", "<!DOCTYPE r [<!ENTITY e \"<n>\">]><r>&e;"},
        {"value without quotes", "<r><q a=b>"},
        {"comment left open in a tag", "<r><q <!-- >"},
        {"data section left open", "<r><![CDATA[ x"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = c.prefix + deepNest() + "</r>";
        EXPECT_FALSE (guardAccepts (text));
    }
}

TEST (XmlGuard, QuotesAndMarkupInValuesCommentsAndDataDoNotCount)
{
    const struct
    {
        const char* name;
        std::string text;
        int depth;
    } cases[] = {
        {"apostrophe in a double-quoted value", "<r a=\"it's\"><b c='say \"hi\"'/></r>", 2},
        {"markup in values", "<r a=\"<x><y>\" b='>'><c/></r>", 2},
        {"comments with quotes between elements", "<r><!-- \" ' <x> --><b><!-- ' --></b></r>", 2},
        {"comment and white space inside a tag", "<r <!-- \" --> a = \"1\" ><b/></r>", 2},
        {"data section holding markup", "<r><b><![CDATA[<x><y>\"]]></b></r>", 3},
        {"entities", "<r a=\"&amp;&lt;&#60;&#x3c;&QUOT;\">&gt;&apos;<b/></r>", 2},
        {"header and instruction before the root", "<?xml version=\"1.0\"?><?x \"?>\n<r><b/></r>", 2},
        {"text after the root is not read", "<r/><\"", 1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (guardAccepts (c.text));
        const auto parsed = juce::parseXML (juce::String (c.text));
        ASSERT_NE (parsed, nullptr);
        EXPECT_EQ (depthOf (*parsed), c.depth);
    }
}

// The framework's parser decodes over-long forms, surrogates and code points past U+10FFFF, so a walk over
// the bytes would see text where the parser sees markup: text that is not strict UTF-8 is refused wherever
// it stands.
TEST (XmlGuard, TextThatIsNotStrictUtf8IsRefused)
{
    using hostile_files::overlong;
    const auto nest = [] (const std::string& open, const std::string& close)
    { return "<r>" + repeated (open + "n" + close, 40) + "</r>"; };

    const struct
    {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"nesting with 2-byte over-long brackets", nest (overlong ('<', 2), overlong ('>', 2)), false},
        {"nesting with 3-byte over-long brackets", nest (overlong ('<', 3), overlong ('>', 3)), false},
        {"nesting with 4-byte over-long brackets", nest (overlong ('<', 4), overlong ('>', 4)), false},
        {"over-long '<' opening, plain '>' closing", nest (overlong ('<', 2), ">"), false},
        {"instruction ended by an over-long '>'", "<?x ?" + overlong ('>', 2) + "<!DOCTYPE r> ?><r/>", false},
        {"value ended by an over-long quote", "<r a=\"" + overlong ('"', 2) + "\"/>", false},
        {"comment ended over-long", "<r><!-- " + overlong ('-', 2) + overlong ('-', 3) + overlong ('>', 4) + " --></r>",
         false},
        {"surrogate", "<r a=\"\xed\xa0\x80\"/>", false},
        {"code point past U+10FFFF", "<r>\xf4\x90\x80\x80</r>", false},
        {"five-byte form", "<r>\xf8\x88\x80\x80\x80</r>", false},
        {"stray continuation byte", "<r>\x80</r>", false},
        {"sequence cut short", "<r>\xe2\x82</r>", false},
        {"sequence cut short after the root", "<r/>\xe2\x82", false},
        {"two-, three- and four-byte characters", "<r a=\"caf\xc3\xa9\">\xe2\x82\xac \xf0\x9f\x98\x80</r>", true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (guardAccepts (c.text), c.accepted);
        EXPECT_EQ (xmlguard::keepBoundedNames (c.text, {}).has_value(), c.accepted);
    }
}

TEST (XmlGuard, NoDocumentItLetsThroughNestsDeeperThanItsLimit)
{
    // Documents of our own shape, cut, joined and mixed with the markup the guard must read like
    // the parser does; whatever it lets through must parse, and no deeper than the limit.
    const std::vector<std::string> seeds = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Parameters reverbImpulseIndex=\"2\" pluginID=\"x&amp;y\">\n"
        "  <PARAM id=\"dryWetMix\" value=\"0.5\"/>\n  <ConvolutionSettings impulseFileName='/a/b&apos;c.wav' "
        "size=\"1\"/>\n  <!-- note -->\n  <Resonances Freq_0=\"2400\"/>\n</Parameters>\n",
        "<PROPERTIES><VALUE name=\"tipsHidden\" val=\"1\"/><VALUE name=\"x\"><![CDATA[<a>]]></VALUE></PROPERTIES>",
        "<r><a x='1'><b y=\"2\">text &lt; more</b></a></r>",
    };
    const std::vector<std::string> pieces = {"\"",
                                             "'",
                                             "<!--",
                                             "-->",
                                             "<![CDATA[",
                                             "]]>",
                                             "<?",
                                             "?>",
                                             "&amp;",
                                             "&#60;",
                                             "&#x3C;",
                                             "&lt;",
                                             "&foo;",
                                             "&<n>;",
                                             "&",
                                             ";",
                                             "<n>",
                                             "</n>",
                                             "<n/>",
                                             "=",
                                             ">",
                                             "<",
                                             "/>",
                                             " x=\"",
                                             " y='",
                                             "<!DOCTYPE",
                                             "\n",
                                             " ",
                                             "<n a=\"",
                                             "<n a='1' ",
                                             "<!",
                                             "</",
                                             repeated ("<n>", 40),
                                             repeated ("</n>", 40),
                                             repeated ("<n x=\"'\">", 40)};

    // Every markup character in each over-long form, alone and in mixed runs, and bytes out of place.
    std::vector<std::string> encoded = {"\xed\xa0\x80", "\xf4\x90\x80\x80",
                                        "\x80",         "\xe2\x82",
                                        "\xff",         repeated (hostile_files::overlong ('<', 2) + "n>", 40)};

    for (const char c : std::string ("<>/?!-\"'&;=[]#x"))
        for (int length = 2; length <= 4; ++length)
            encoded.push_back (hostile_files::overlong (c, length));

    encoded.push_back ("<?x ?" + hostile_files::overlong ('>', 2));
    encoded.push_back (hostile_files::overlong ('<', 3) + "n" + hostile_files::overlong ('/', 2) + ">");

    std::mt19937 random (20261215);
    const auto below = [&random] (size_t n) { return n == 0 ? size_t{0} : (size_t)(random() % n); };
    int accepted = 0, refused = 0;

    for (int round = 0; round < 6000; ++round)
    {
        auto text = seeds[below (seeds.size())];

        for (auto edits = 1 + below (6); edits > 0; --edits)
        {
            const auto at = below (text.size() + 1);

            switch (below (4))
            {
            case 0:
                text.insert (at, below (3) == 0 ? encoded[below (encoded.size())] : pieces[below (pieces.size())]);
                break;
            case 1:
                text.insert (at, pieces[below (pieces.size())]);
                break;
            case 2:
                text.erase (at, below (12));
                break;
            default:
            {
                const auto from = below (text.size() + 1);
                text.insert (at, text.substr (from, below (60)));
            }
            }
        }

        if (!guardAccepts (text))
        {
            ++refused;
            continue;
        }

        ++accepted;
        const auto parsed = juce::parseXML (juce::String::fromUTF8 (text.data(), (int)text.size()));
        ASSERT_NE (parsed, nullptr) << text;
        ASSERT_LE (depthOf (*parsed), xmlguard::maxDepth) << text;
    }

    // Both sides of the edge were reached.
    EXPECT_GT (accepted, 300);
    EXPECT_GT (refused, 300);
}

// Each distinct name costs the parser a sorted insert into a global pool: past the bound, the children
// of the root that bring new names are left out whole, and only the named root attributes are kept.
// Everything within the bound, and the text between children, stays as written.
TEST (XmlGuard, NamesPastTheBoundAreLeftOutWithTheirRootChild)
{
    std::string text = "<R keep=\"1\" u0=\"x\" u1=\"y\"><A a=\"1\"/>";

    for (size_t i = 0; i < xmlguard::maxNames + 100; ++i)
        text += "<N" + std::to_string (i) + "><B/></N" + std::to_string (i) + ">";

    text += "<A a=\"2\"><B/></A><X><Late/></X><A z=\"4\"/><A a=\"5\"><B b=\"6\"/></A>text</R>";

    const auto kept = xmlguard::keepBoundedNames (text, {"keep"});
    ASSERT_TRUE (kept.has_value());
    const auto root = juce::parseXML (juce::String (*kept));
    ASSERT_NE (root, nullptr);

    // R, A, a and B are the first four names (root attributes are not counted); the rest of the bound
    // goes to N0, N1, ...
    const auto firstN = xmlguard::maxNames - 4;
    EXPECT_EQ (root->getNumAttributes(), 1);
    EXPECT_EQ (root->getStringAttribute ("keep"), "1");
    EXPECT_NE (root->getChildByName ("N" + juce::String (firstN - 1)), nullptr);
    EXPECT_EQ (root->getChildByName ("N" + juce::String (firstN)), nullptr);
    EXPECT_EQ (root->getChildByName ("X"), nullptr);

    // Children with known names after the bound stay, whole; one that brings a new name at any depth goes.
    juce::StringArray values;

    for (auto* a : root->getChildWithTagNameIterator ("A"))
        values.add (a->getStringAttribute ("a") + "/" + juce::String (a->getNumChildElements()));

    EXPECT_EQ (values.joinIntoString (" "), "1/0 2/1");
    EXPECT_EQ (root->getNumChildElements(), (int)firstN + 3); // with the text
    EXPECT_EQ (root->getAllSubText(), "text");

    // A document within the bound comes back as it was, less its root attributes.
    const std::string plain = "<R a=\"1\"><A b=\"2\">t</A><!-- c --><B/></R>";
    EXPECT_EQ (xmlguard::keepBoundedNames (plain, {"a"}), plain);
    EXPECT_EQ (xmlguard::keepBoundedNames (plain, {}), "<R ><A b=\"2\">t</A><!-- c --><B/></R>");
    EXPECT_FALSE (xmlguard::keepBoundedNames ("<R><A></R", {}).has_value());
}

// Left out when asked, the character data inside the root (text, CDATA, the comments among them) leaves the
// elements as they were, also where a child past the name bound goes whole with the text inside it.
TEST (XmlGuard, CharacterDataLeftOutKeepsTheElements)
{
    const std::string plain = "<R a=\"1\">x<A b=\"2\">t&amp;<![CDATA[<C/>]]></A> w <!-- c --> v<B/>\n</R>";
    EXPECT_EQ (xmlguard::keepBoundedNames (plain, {"a"}, xmlguard::CharacterData::leftOut),
               "<R a=\"1\"><A b=\"2\"></A><B/>\n</R>");

    std::string crowded = "<R>";

    // R, the N's and B fill the bound; A is the first name past it.
    for (size_t i = 0; i + 2 < xmlguard::maxNames; ++i)
        crowded += "<N" + std::to_string (i) + "/>";

    crowded += "<B/>x<A>a<Late>b</Late>c</A>d<B/>e</R>";
    const auto kept = xmlguard::keepBoundedNames (crowded, {}, xmlguard::CharacterData::leftOut);
    ASSERT_TRUE (kept.has_value());
    EXPECT_TRUE (juce::String (*kept).endsWith ("/><B/><B/></R>")) << kept->substr (kept->size() - 40);
    const auto root = juce::parseXML (juce::String (*kept));
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getChildByName ("A"), nullptr);
    EXPECT_EQ (root->getAllSubText(), "");
}

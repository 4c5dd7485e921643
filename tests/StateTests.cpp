/*
 * Tests how the processor saves and restores its state, both through the host carrier block and
 * through preset files. They also check that damaged or hostile input is rejected or repaired,
 * that saved impulse paths resolve correctly, and that effect orders and document nesting depth
 * are validated. HostStateFixture builds processors whose factory impulse folder points into a
 * temporary folder, so path lookups stay inside it. PathFixture fills such a folder with a real
 * file, a directory, a text file and a FIFO. Most tests write a state with hostState or
 * hostDocument, edit its bytes or XML, pass it to setStateInformation on a fresh processor and
 * read members back through SorvProcessorTestAccess.
 */
#include "ProcessorTestAccess.h"
#include "StateTestHelpers.h"

#include "core/EffectOrder.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace statetest;

namespace
{
// Shared setup: a temporary folder with a written WAV impulse, a preset file and a factory folder
// path that this fixture never creates on disk.
struct HostStateFixture : ::testing::Test
{
    TempFolder temp;
    juce::File factory = temp / "Impulse Responses";
    juce::File impulse = writeWav (temp / "user/My Impulse.wav");
    // Only the path is built here; SetUp creates the file before any test body runs.
    juce::File preset = (temp / "presets/Mine.kwfx");

    void SetUp() override { preset.create(); }

    // Every processor gets the fixture's factory folder, written through the reference that the
    // test access returns, so factory lookups resolve inside the temporary folder.
    std::unique_ptr<AmbrelAudioProcessor> makeProcessor() const
    {
        auto p = std::make_unique<AmbrelAudioProcessor>();
        SorvProcessorTestAccess::factoryImpulseFolder (*p) = factory;
        return p;
    }
};
} // namespace

// The carrier is 4 magic bytes, a 4-byte little-endian length, the UTF-8 text and one zero byte. A
// block of n bytes therefore carries n - 9 text bytes; for example, 200 bytes hold 191.
TEST_F (HostStateFixture, CarrierHasMagicLengthOneLineOfXmlAndZeroByte)
{
    auto p = makeProcessor();
    const auto block = hostState (*p);
    const auto* bytes = static_cast<const char*> (block.getData());

    // More than 9 bytes means at least one text byte sits between the header and the terminator.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32)block.getSize() - 9);
    // The last byte is the zero terminator, which the length word does not count.
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The text starts after the 8 header bytes and stops before the terminator, so the zero byte
    // is left out of the string.
    const auto text = juce::String::fromUTF8 (bytes + 8, (int)block.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters "));
    // The whole document is on one line, with no carriage return or line feed anywhere.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.endsWith ("</Parameters>"));

    // Saving changes nothing, so saving twice gives the same bytes.
    EXPECT_EQ (hostState (*p), block);
}

TEST_F (HostStateFixture, RoundTripRestoresEveryMember)
{
    auto source = makeProcessor();
    // Every member is given a value on the source, so any member the round trip drops shows up as
    // a difference.
    setEveryMember (*source, impulse, preset);

    // The requested order differs from the one the audio thread uses: the active one is saved.
    const int requested[]{1, 2, 3, 4, 5, 0, 6};
    // Writing effectOrder directly changes only the requested order. The active order used by the
    // audio thread stays as it was, and that active order is the one compared below.
    std::copy (std::begin (requested), std::end (requested), source->effectOrder);

    const auto block = hostState (*source);
    auto target = makeProcessor();
    // Flags are cleared first, so each flag checked below proves that the restore itself raised
    // it.
    clearFlags (*target);
    target->setStateInformation (block.getData(), (int)block.getSize());

    expectSameMembers (*source, *target, SorvProcessorTestAccess::activeEffectOrder (*source), true);
    EXPECT_EQ (target->convolutionSettings.preDelayFree.load(), 123.4f);
    EXPECT_TRUE (target->impulseFileFound);
    EXPECT_EQ (target->impulseFilePath, impulse.getFullPathName());

    EXPECT_TRUE (target->stateChanged);
    EXPECT_TRUE (SorvProcessorTestAccess::allDirty (*target));
    EXPECT_TRUE (target->effectOrderChanged);
    EXPECT_TRUE (target->resoKiller.resonancesChanged);
    EXPECT_TRUE (target->reprocessImpulse);
    // After a restore no reverb index counts as loaded, which is reported as -1.
    EXPECT_EQ (SorvProcessorTestAccess::loadedReverbIndex (*target), -1);

    // The restored processor writes the same document again.
    int restoredOrder[numEffectTypes];
    std::copy (std::begin (target->effectOrder), std::end (target->effectOrder), restoredOrder);
    // A restored order is only requested until it is published. Publishing it as active makes the
    // target save the same order the source saved, so the two texts can match.
    SorvProcessorTestAccess::publishActiveOrder (*target, restoredOrder);
    // Compares the XML text only, dropping the 8 header bytes and the final zero.
    const auto text = [] (const juce::MemoryBlock& b)
    { return juce::String::fromUTF8 (static_cast<const char*> (b.getData()) + 8, (int)b.getSize() - 9); };
    EXPECT_EQ (text (hostState (*target)), text (block));

    // Both sound the same once the order is taken over and the impulse rendered.
    for (int i = 0; i < numEffectTypes; ++i)
        source->effectOrder[i] = SorvProcessorTestAccess::activeEffectOrder (*source)[i].load();
    source->effectOrderChanged = true;
    source->reprocessImpulse = true;
    const auto expected = renderThrough (*source, testSignal());
    const auto restored = renderThrough (*target, testSignal());
    ASSERT_TRUE (allFinite (expected));
    // A clearly non-silent reference guards against the two outputs matching only because both are
    // silent.
    EXPECT_GT (peak (expected, 13000), 1.0e-3);

    // Compares sample by sample within 1e-5 and stops at the first mismatch, reporting its index.
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (restored[i], expected[i], 1.0e-5f) << "sample " << i;
}

// Without an audio callback the active order never takes a requested one. Saving must therefore
// write the latest request, here the second of two.
TEST_F (HostStateFixture, AReorderWithoutAudioIsSavedInStateAndPreset)
{
    // No audio callback runs (a Standalone without a device): the order last given is what is saved.
    auto source = makeProcessor();
    const int first[]{1, 0, 2, 3, 4, 5, 6};
    const int gateBehindCompressor[]{0, 2, 3, 4, 1, 5, 6};
    source->requestChainOrder (first);
    source->requestChainOrder (gateBehindCompressor);
    // The active order still equals the default after both requests, which proves no audio pass
    // took either of them.
    ASSERT_TRUE (std::equal (effectorder::defaultOrder, effectorder::defaultOrder + numEffectTypes,
                             SorvProcessorTestAccess::activeEffectOrder (*source)));

    // The preset must be written before its case below can load it.
    ASSERT_TRUE (source->savePreset (preset));
    const auto state = hostState (*source);

    // The host state and the preset file each go through the same check in a fresh processor: the
    // last requested order comes back and effectOrderChanged is raised.
    const struct
    {
        const char* name;
        std::function<void (AmbrelAudioProcessor&)> restore;
    } cases[]{
        {"host state",
         [&] (AmbrelAudioProcessor& p) { p.setStateInformation (state.getData(), (int)state.getSize()); }},
        {"preset", [&] (AmbrelAudioProcessor& p) { p.loadPreset (preset); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto target = makeProcessor();
        clearFlags (*target);
        c.restore (*target);
        EXPECT_TRUE (
            std::equal (std::begin (gateBehindCompressor), std::end (gateBehindCompressor), target->effectOrder));
        EXPECT_TRUE (target->effectOrderChanged);
    }
}

// Each damaged block must leave the processor exactly as it was: the same saved bytes, no flag
// raised and the requested order untouched.
TEST_F (HostStateFixture, UnusableBytesChangeNothing)
{
    auto p = makeProcessor();
    setEveryMember (*p, impulse, preset);
    const auto valid = hostState (*p);
    const auto* bytes = static_cast<const char*> (valid.getData());

    // Copies the valid block and overwrites 4 bytes at the offset with the value stored
    // little-endian, as the carrier expects. Offset 0 replaces the magic and offset 4 replaces the
    // length.
    auto withWord = [&] (int offset, juce::uint32 value)
    {
        juce::MemoryBlock block (valid);
        const auto word = juce::ByteOrder::swapIfBigEndian (value);
        block.copyFrom (&word, offset, 4);
        return block;
    };

    // Copies the valid block and replaces a single byte.
    auto withByte = [&] (int offset, char value)
    {
        juce::MemoryBlock block (valid);
        block[(size_t)offset] = value;
        return block;
    };

    // Wraps any text in a well-formed carrier: the valid magic, a length word equal to the text's
    // UTF-8 byte count, then the text with its zero terminator, which the + 1 includes.
    auto carrierOfText = [&] (const juce::String& text)
    {
        juce::MemoryBlock block;
        block.append (bytes, 4);
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32)text.getNumBytesAsUTF8());
        block.append (&length, 4);
        block.append (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
        return block;
    };

    // A valid state of this product with extra text inside its root element.
    const auto validText = juce::String::fromUTF8 (bytes + 8, (int)valid.getSize() - 9);
    // Inserts text just before the closing root tag, so everything around it remains a valid
    // state.
    auto withInside = [&] (const juce::String& inside)
    { return carrierOfText (validText.replace ("</Parameters>", inside + "</Parameters>")); };

    // Declares an entity that refers to itself twice and then uses it inside the root.
    const auto recursiveEntity = validText
                                     .replace ("<Parameters ", "<!DOCTYPE Parameters [<!ENTITY a \"&a;&a;\">]>"
                                                               "<Parameters ")
                                     .replace ("</Parameters>", "&a;</Parameters>");
    // Well-formed markup nested 40000 elements deep.
    const auto deepNesting = juce::String::repeatedString ("<a>", 40000) + juce::String::repeatedString ("</a>", 40000);

    juce::MemoryBlock otherRoot;
    // A valid carrier whose root element is not Parameters.
    statedoc::writeHostCarrier (juce::XmlElement ("SomethingElse"), otherRoot);

    const struct
    {
        const char* name;
        juce::MemoryBlock block;
    } cases[] = {
        {"empty", {}},
        {"eight bytes", juce::MemoryBlock (bytes, 8)},
        {"wrong magic", withWord (0, 0x21324357)},
        {"length 0", withWord (4, 0)},
        {"truncated", juce::MemoryBlock (bytes, valid.getSize() / 2)},
        {"truncated inside the root tag", juce::MemoryBlock (bytes, 70)},
        {"not XML", carrierOfText ("this is not XML at all")},
        {"text that is not UTF-8", withByte ((int)valid.getSize() / 2, (char)0xff)},
        {"another root element", otherRoot},
        {"recursive entity", carrierOfText (recursiveEntity)},
        {"document type", carrierOfText (validText.replace ("<Parameters ", "<!DOCTYPE Parameters><Parameters "))},
        {"40000 nested elements", withInside (deepNesting)},
        {"over 4 MB", withInside ("<pad x=\"" + juce::String::repeatedString ("x", 4 * 1024 * 1024) + "\"/>")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto target = makeProcessor();
        setEveryMember (*target, impulse, preset);
        const auto before = hostState (*target);
        // Seven 6s are never a valid order. Any restore that writes or repairs the requested order
        // would change slot 0 and fail the last check. The order is set after before is saved,
        // which is harmless because the saved state holds the active order.
        const int order[]{6, 6, 6, 6, 6, 6, 6};
        std::copy (std::begin (order), std::end (order), target->effectOrder);
        clearFlags (*target);

        // Each case gets a fresh processor, so one case cannot affect another.
        target->setStateInformation (c.block.getData(), (int)c.block.getSize());

        EXPECT_EQ (hostState (*target), before);
        EXPECT_FALSE (anyFlagRaised (*target));
        EXPECT_EQ (target->effectOrder[0], 6);
    }

    // Text between the elements is no part of the state: it is left out and the rest applies.
    auto p3 = makeProcessor();
    // Text between elements and an unknown element are skipped while the rest of the valid state
    // applies; page 4 is the page stored in that valid state.
    const auto withText = withInside ("stray text<Extra>more text</Extra>");
    p3->setStateInformation (withText.getData(), (int)withText.getSize());
    EXPECT_TRUE (p3->stateChanged);
    EXPECT_EQ (SorvProcessorTestAccess::uiPage (*p3), 4);

    // A length word larger than the block reads what is there.
    auto p2 = makeProcessor();
    // Unlike the truncated case, the whole document is present here, so the oversized length word
    // alone does not reject it.
    const auto longer = withWord (4, 0xffffffffu);
    p2->setStateInformation (longer.getData(), (int)longer.getSize());
    EXPECT_TRUE (p2->stateChanged);
    EXPECT_EQ (SorvProcessorTestAccess::uiPage (*p2), 4);
}

// Each case changes one attribute of a valid document and restores it. In these cases a non-finite
// or unreadable value gives the member's default, and an out-of-range number is clamped to the
// nearest bound. For example, size NaN gives 1.0, size 0 gives 0.5 and 1e300 gives 2.0.
TEST_F (HostStateFixture, HostileValuesBecomeSafe)
{
    struct Case
    {
        const char* name;
        const char* child; // nullptr for a root attribute
        const char* attribute;
        const char* value;
        std::function<void (const AmbrelAudioProcessor&)> check;
    };

    const int defaultOrder[]{0, 1, 2, 3, 4, 5, 6};
    // Compares against the default order rather than the previous one, because a broken saved
    // order replaces the previous order instead of leaving it in place.
    auto expectDefaultOrder = [&] (const AmbrelAudioProcessor& p)
    { EXPECT_TRUE (std::equal (p.effectOrder, p.effectOrder + numEffectTypes, defaultOrder)); };

    const Case cases[] = {
        {"NaN size", "ConvolutionSettings", "size", "nan",
         [] (auto& p) { EXPECT_EQ (p.convolutionSettings.size.load(), 1.0); }},
        {"size 0", "ConvolutionSettings", "size", "0",
         [] (auto& p) { EXPECT_EQ (p.convolutionSettings.size.load(), 0.5); }},
        {"huge size", "ConvolutionSettings", "size", "1e300",
         [] (auto& p) { EXPECT_EQ (p.convolutionSettings.size.load(), 2.0); }},
        {"inf pitch", "ConvolutionSettings", "pitch", "inf",
         [] (auto& p) { EXPECT_EQ (p.convolutionSettings.pitch.load(), 0.0); }},
        {"pitch -40", "ConvolutionSettings", "pitch", "-40",
         [] (auto& p) { EXPECT_EQ (p.convolutionSettings.pitch.load(), -12.0); }},
        {"source tempo 0", "ConvolutionSettings", "sourceBpm", "0",
         [] (auto& p) { EXPECT_EQ (p.convolutionSettings.sourceBpm.load(), 25.0f); }},
        {"NaN source tempo", "ConvolutionSettings", "sourceBpm", "NaN",
         [] (auto& p) { EXPECT_EQ (p.convolutionSettings.sourceBpm.load(), 120.0f); }},
        {"start after end", "ConvolutionSettings", "start", "0.9",
         [] (auto& p)
         {
             // A start after the end brings back the full range 0 to 1, rather than clamping only
             // start.
             EXPECT_EQ (p.convolutionSettings.start.load(), 0.0f);
             EXPECT_EQ (p.convolutionSettings.end.load(), 1.0f);
         }},
        {"negative fade", "ConvolutionSettings", "fadeIn", "-2",
         [] (auto& p) { EXPECT_EQ (p.convolutionSettings.fadeIn.load(), 0.0f); }},
        {"pre-delay index 99", "ConvolutionSettings", "preDelay", "99",
         [] (auto& p) { EXPECT_EQ (p.convolutionSettings.preDelay.load(), 14); }},
        {"pre-delay index -1", "ConvolutionSettings", "preDelay", "-1",
         [] (auto& p) { EXPECT_EQ (p.convolutionSettings.preDelay.load(), 0); }},
        {"free pre-delay inf", "ConvolutionSettings", "preDelayFree", "-inf",
         [] (auto& p) { EXPECT_EQ (p.convolutionSettings.preDelayFree.load(), 25.0f); }},
        {"free pre-delay 9999", "ConvolutionSettings", "preDelayFree", "9999",
         [] (auto& p) { EXPECT_EQ (p.convolutionSettings.preDelayFree.load(), 250.0f); }},
        {"gain 200 dB", "ConvolutionSettings", "convGain", "200",
         [] (auto& p) { EXPECT_EQ (p.convGain.load(), 12.0f); }},
        {"width NaN", "ConvolutionSettings", "convStereoWidth", "nan",
         [] (auto& p) { EXPECT_EQ (p.convStereoWidth.load(), 1.0f); }},
        {"damping 50", "ConvolutionSettings", "resoDampAmount", "50",
         [] (auto& p) { EXPECT_EQ (p.resoDampAmount.load(), 2.0f); }},
        {"slot 99", "effectOrderSettings", "Slot_2", "99", expectDefaultOrder},
        {"duplicated slot", "effectOrderSettings", "Slot_0", "1", expectDefaultOrder},
        {"output not last", "effectOrderSettings", "Slot_6", "5", expectDefaultOrder},
        {"resonance NaN", "Resonances", "Freq_1", "nan",
         [] (auto& p) { EXPECT_EQ (p.resoKiller.resonanceFreq[1].load(), 4800.0f); }},
        {"resonance gain 5", "Resonances", "Gain_3", "5",
         [] (auto& p) { EXPECT_EQ (p.resoKiller.resonanceGain[3].load(), 1.0f); }},
        {"resonance 1 MHz", "Resonances", "Freq_0", "1e6",
         [] (auto& p) { EXPECT_EQ (p.resoKiller.resonanceFreq[0].load(), 96000.0f); }},
        {"huge UI ratio", nullptr, "uiSizeRatio", "1e30", [] (auto& p) { EXPECT_EQ (p.uiSizeRatio, 2.0f); }},
        {"NaN UI ratio", nullptr, "uiSizeRatio", "nan", [] (auto& p) { EXPECT_EQ (p.uiSizeRatio, 1.0f); }},
        {"page 42", nullptr, "uiPage", "42", [] (auto& p) { EXPECT_EQ (SorvProcessorTestAccess::uiPage (p), 6); }},
        {"reverb 9", nullptr, "reverbImpulseIndex", "9", [] (auto& p) { EXPECT_EQ (p.reverbImpulseIndex.load(), 6); }},
        {"reverb -3", nullptr, "reverbImpulseIndex", "-3",
         [] (auto& p) { EXPECT_EQ (p.reverbImpulseIndex.load(), 0); }},
        {"reverb text", nullptr, "reverbImpulseIndex", "loud",
         [] (auto& p) { EXPECT_EQ (p.reverbImpulseIndex.load(), 0); }},
    };

    auto source = makeProcessor();
    setEveryMember (*source, impulse, preset);
    // Publishing the default order makes the reference hold slots 0 to 6 in order. So Slot_0 set
    // to 1 duplicates slot 1, and Slot_6 set to 5 moves the output off the last place.
    SorvProcessorTestAccess::publishActiveOrder (*source, defaultOrder);
    const auto reference = hostDocument (*source);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case edits its own copy, so edits never accumulate across cases.
        auto document = std::make_unique<juce::XmlElement> (*reference);
        auto* element = c.child == nullptr ? document.get() : document->getChildByName (c.child);
        ASSERT_NE (element, nullptr);
        element->setAttribute (c.attribute, c.value);

        auto target = makeProcessor();
        // A valid but non-default order, so it is visible that an invalid saved order gives the
        // default and not this one.
        const int previous[]{5, 4, 3, 2, 1, 0, 6};
        std::copy (std::begin (previous), std::end (previous), target->effectOrder);
        const auto block = carrierOf (*document);
        target->setStateInformation (block.getData(), (int)block.getSize());
        c.check (*target);
        // Whatever the case, the resulting order must be valid.
        EXPECT_TRUE (effectorder::isValid (target->effectOrder));
    }
}

// Combines every hostile value at once, including start after end and order slots holding 99 and a
// duplicated 1. The restored processor must still produce finite, audible output.
TEST_F (HostStateFixture, EveryHostileValueAtOnceStillGivesFiniteAudio)
{
    auto source = makeProcessor();
    setEveryMember (*source, impulse, preset);
    auto document = hostDocument (*source);

    auto* conv = document->getChildByName ("ConvolutionSettings");
    for (const auto* name : {"size", "pitch", "sourceBpm", "fadeIn", "fadeOut", "preDelayFree", "convDiffusionAmt",
                             "resoDampAmount", "convLushAmount", "convStereoWidth", "convStereoWidthLow", "convGain"})
        conv->setAttribute (name, "nan");
    conv->setAttribute ("start", "0.9");
    conv->setAttribute ("end", "0.1");
    conv->setAttribute ("preDelay", "99");
    conv->setAttribute ("bpmSync", "1");

    auto* order = document->getChildByName ("effectOrderSettings");
    order->setAttribute ("Slot_0", "99");
    order->setAttribute ("Slot_1", "1");
    order->setAttribute ("Slot_2", "1");

    auto* resonances = document->getChildByName ("Resonances");
    for (int i = 0; i < 5; ++i)
    {
        resonances->setAttribute ("Freq_" + juce::String (i), "inf");
        resonances->setAttribute ("Gain_" + juce::String (i), "-inf");
        resonances->setAttribute ("Bypass_" + juce::String (i), "0");
    }

    // Every PARAM child's value also becomes NaN.
    for (auto* param : document->getChildWithTagNameIterator ("PARAM"))
        param->setAttribute ("value", "nan");

    document->setAttribute ("uiSizeRatio", "1e38");
    // The largest 32-bit signed integer as the reverb index.
    document->setAttribute ("reverbImpulseIndex", "2147483647");

    auto target = makeProcessor();
    const auto block = carrierOf (*document);
    target->setStateInformation (block.getData(), (int)block.getSize());

    EXPECT_TRUE (effectorder::isValid (target->effectOrder));
    // A start of 0.9 with an end of 0.1 must come back as a usable range.
    EXPECT_LT (target->convolutionSettings.start.load(), target->convolutionSettings.end.load());

    const auto output = renderThrough (*target, testSignal());
    EXPECT_TRUE (allFinite (output));
    EXPECT_GT (peak (output), 1.0e-3f);
}

// Each parameter is read back in its own units. NaN and +inf give 50 for both mixes, while finite
// out-of-range values are clamped; for example, input gain -1e9 becomes -60 and clip mode 17
// becomes 5.
TEST_F (HostStateFixture, HostileParameterValuesBecomeSafe)
{
    auto source = makeProcessor();
    auto document = hostDocument (*source);

    const struct
    {
        const char* id;
        const char* value;
        float expected;
    } cases[] = {
        {"convMix", "nan", 50.0f},     {"dryWetMix", "inf", 50.0f}, {"inputGain", "-1e9", -60.0f},
        {"outputGain", "99", 12.0f},   {"outClipMode", "17", 5.0f}, {"gateSideChainRate", "-4", 0.0f},
        {"eqLowFreq", "-inf", 100.0f},
    };

    // All cases are written into one document, which is restored only once.
    for (const auto& c : cases)
        for (auto* param : document->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == c.id)
                param->setAttribute ("value", c.value);

    auto target = makeProcessor();
    const auto block = carrierOf (*document);
    target->setStateInformation (block.getData(), (int)block.getSize());

    for (const auto& c : cases)
    {
        // getValue is normalised to 0..1, and convertFrom0to1 maps it back into the parameter's
        // range.
        auto* parameter = SorvProcessorTestAccess::valueTreeState (*target).getParameter (c.id);
        const auto value = parameter->convertFrom0to1 (parameter->getValue());
        EXPECT_TRUE (std::isfinite (value)) << c.id;
        EXPECT_NEAR (value, c.expected, 1.0e-3f) << c.id;
    }
}

TEST_F (HostStateFixture, ReadingRulesForMissingAndOddItems)
{
    auto source = makeProcessor();
    setEveryMember (*source, impulse, preset);
    const auto reference = hostDocument (*source);

    // Edits a copy of the reference and restores it, so the reference stays unchanged for the
    // later blocks.
    auto restore = [&] (const std::function<void (juce::XmlElement&)>& edit, AmbrelAudioProcessor& target)
    {
        juce::XmlElement document (*reference);
        edit (document);
        const auto block = carrierOf (document);
        target.setStateInformation (block.getData(), (int)block.getSize());
    };

    {
        SCOPED_TRACE ("no editor attributes, no order, old free pre-delay name");
        auto target = makeProcessor();
        // Values that differ from the defaults, so missing editor attributes are seen to reset to
        // 1.0 and page 0 rather than keep 1.7 and 3.
        target->uiSizeRatio = 1.7f;
        SorvProcessorTestAccess::uiPage (*target) = 3;
        const int previous[]{5, 4, 3, 2, 1, 0, 6};
        std::copy (std::begin (previous), std::end (previous), target->effectOrder);
        restore (
            [] (juce::XmlElement& d)
            {
                d.removeAttribute ("uiSizeRatio");
                d.removeAttribute ("uiPage");
                // With no order element the previous requested order is kept, yet
                // effectOrderChanged is still raised.
                d.deleteAllChildElementsWithTagName ("effectOrderSettings");
                auto* conv = d.getChildByName ("ConvolutionSettings");
                conv->removeAttribute ("preDelayFree");
                // Only the name fadeOutFree is present, and its 42 is read into preDelayFree.
                conv->setAttribute ("fadeOutFree", 42.0);
            },
            *target);
        EXPECT_EQ (target->uiSizeRatio, 1.0f);
        EXPECT_EQ (SorvProcessorTestAccess::uiPage (*target), 0);
        EXPECT_TRUE (std::equal (previous, previous + numEffectTypes, target->effectOrder));
        EXPECT_EQ (target->convolutionSettings.preDelayFree.load(), 42.0f);
        EXPECT_TRUE (target->effectOrderChanged);
    }

    {
        SCOPED_TRACE ("flags in other spellings, child tags in other letter case");
        auto target = makeProcessor();
        restore (
            [] (juce::XmlElement& d)
            {
                auto* conv = d.getChildByName ("ConvolutionSettings");
                // Child tags are matched regardless of letter case; the reference's resonance
                // frequency 300 and gain -3.5 coming through show that both renamed children were
                // read.
                conv->setTagName ("convolutionsettings");
                // A leading space and another spelling are still accepted: " Yes" reads as true,
                // just as "true" does for wasLastPresetFactory.
                conv->setAttribute ("bpmSync", " Yes");
                conv->setAttribute ("reverse", "false");
                d.getChildByName ("Resonances")->setTagName ("RESONANCES");
                d.setAttribute ("wasLastPresetFactory", "true");
            },
            *target);
        EXPECT_TRUE (target->convolutionSettings.bpmSync);
        EXPECT_FALSE (target->convolutionSettings.reverse);
        EXPECT_TRUE (target->wasLastPresetFactory);
        EXPECT_EQ (target->resoKiller.resonanceFreq[0].load(), 300.0f);
        EXPECT_EQ (target->convGain.load(), -3.5f);

        // The extra elements are gone from the parameter state.
        const auto state = SorvProcessorTestAccess::valueTreeState (*target).copyState();
        EXPECT_FALSE (state.getChildWithName ("convolutionsettings").isValid());
        EXPECT_FALSE (state.getChildWithName ("RESONANCES").isValid());
        EXPECT_FALSE (state.hasProperty ("uiPage"));
    }

    {
        SCOPED_TRACE ("a deleted last preset and no convolution settings");
        auto target = makeProcessor();
        // lastPreset keeps its earlier value when the saved one names a file that does not exist.
        const auto kept = target->lastPreset;
        target->convGain = 7.0f;
        const auto deleted = temp / "gone.kwfx";
        restore (
            [&] (juce::XmlElement& d)
            {
                d.setAttribute ("lastPreset", deleted.getFullPathName());
                // Without ConvolutionSettings the convolution members keep their earlier values,
                // such as the gain of 7, and no impulse is loaded or reprocessed.
                d.deleteAllChildElementsWithTagName ("ConvolutionSettings");
            },
            *target);
        EXPECT_EQ (target->lastPreset, kept);
        EXPECT_EQ (target->convGain.load(), 7.0f);
        EXPECT_TRUE (target->impulseFilePath.isEmpty());
        EXPECT_EQ (SorvProcessorTestAccess::loadedReverbIndex (*target), -1);
        EXPECT_FALSE (target->reprocessImpulse);
    }

    {
        SCOPED_TRACE ("a missing impulse: recorded, buffer kept");
        auto target = makeProcessor();
        auto file = impulse;
        // Loading a real impulse first gives a buffer whose length must survive a restore that
        // names a missing file.
        target->loadImpulseFile (file, false);
        const auto samples = target->impulseBuffer.getNumSamples();
        clearFlags (*target);
        const auto missing = temp / "nowhere/Lost.wav";
        restore (
            [&] (juce::XmlElement& d)
            { d.getChildByName ("ConvolutionSettings")->setAttribute ("impulseFileName", missing.getFullPathName()); },
            *target);
        EXPECT_FALSE (target->impulseFileFound);
        EXPECT_EQ (target->impulseFilePath, missing.getFullPathName());
        EXPECT_EQ (target->impulseBuffer.getNumSamples(), samples);
        // The missing path is still recorded and a reprocess is requested, while the old buffer
        // stays as it was.
        EXPECT_TRUE (target->reprocessImpulse);
    }
}

//==============================================================================
namespace
{
// A factory folder holding a real WAV, plus a directory, a text file and a FIFO under names like
// impulses. It also has a WAV beside the folder, a user file with an upper-case extension and one
// file in the home folder.
struct PathFixture : ::testing::Test
{
    TempFolder temp;
    juce::File factory = temp / "factory/Impulse Responses";
    juce::File factoryFile = writeWav (factory.getChildFile ("Bank/Type/Hall.wav"));
    juce::File outside = writeWav (temp / "factory/Outside.wav");
    juce::File userFile = writeWav (temp / "user/Own.WAV");
    // Written into the real home folder, outside the temporary one, which is why TearDown deletes
    // it; the .aif name is changed to a .wav extension.
    juce::File homeFile = writeWav (juce::File ("~/Home Impulse.aif").withFileExtension (".wav"));

    void SetUp() override
    {
        factory.getChildFile ("Bank/Type/Folder.wav").createDirectory();
        factory.getChildFile ("Bank/Type/notes.txt").replaceWithText ("text");
        // mkfifo creates a named pipe, and opening it for reading would block until some process
        // writes to it. The fixture stops here if creation fails.
        ASSERT_EQ (mkfifo (factory.getChildFile ("Bank/Type/Pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    }

    void TearDown() override { homeFile.deleteFile(); }
};
} // namespace

// resolveImpulsePath turns saved text into a path and an openable flag. Backslashes become
// slashes, "~" means home, and a relative path or a foreign path ending in bank/type/file lands on
// the factory file. Missing paths, ".." escapes, directories, FIFOs and non-audio files are not
// openable.
TEST_F (PathFixture, HostAndUserPresetPathResolution)
{
    const auto factoryPath = factoryFile.getFullPathName();

    const struct
    {
        const char* name;
        juce::String text;
        juce::String expectedPath;
        bool openable;
    } cases[] = {
        {"absolute", userFile.getFullPathName(), userFile.getFullPathName(), true},
        {"home", "~/Home Impulse.wav", homeFile.getFullPathName(), true},
        {"backslashes", "Bank\\Type\\Hall.wav", factoryPath, true},
        {"Windows path ending in bank/type/file", "C:\\Users\\me\\IRs\\Bank\\Type\\Hall.wav", factoryPath, true},
        {"absolute path elsewhere ending in bank/type/file", "/elsewhere/Impulse Responses/Bank/Type/Hall.wav",
         factoryPath, true},
        {"missing absolute", "/elsewhere/Lost.wav", "/elsewhere/Lost.wav", false},
        {"bare name", "Lost.wav", "Lost.wav", false},
        {"empty", "", "", false},
        {"escaping with ..", "../Outside.wav", "../Outside.wav", false},
        {"escaping with .. in every component", "..\\..\\Outside.wav", "../../Outside.wav", false},
        {"directory", "Bank/Type/Folder.wav", "Bank/Type/Folder.wav", false},
        {"FIFO", "Bank/Type/Pipe.wav", factory.getChildFile ("Bank/Type/Pipe.wav").getFullPathName(), false},
        {"not audio", "Bank/Type/notes.txt", factory.getChildFile ("Bank/Type/notes.txt").getFullPathName(), false},
        {"absolute directory", temp.folder.getFullPathName(), temp.folder.getFullPathName(), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto location = statedoc::resolveImpulsePath (c.text, factory);
        EXPECT_EQ (location.path, c.expectedPath);
        EXPECT_EQ (location.openable, c.openable);

        // The file is compared only when it can be opened.
        if (c.openable)
        {
            EXPECT_EQ (location.file.getFullPathName(), c.expectedPath);
        }
    }
}

// resolveFactoryImpulsePath appends the text to the factory folder's path as a string. Without a
// leading slash, "Bank" therefore joins "Impulse Responses" into one name that does not exist.
// "/../Outside.wav" reaches the file beside the folder but is not openable.
TEST_F (PathFixture, FactoryPresetPathResolution)
{
    const auto folder = factory.getFullPathName();

    const struct
    {
        const char* name;
        juce::String text;
        juce::String expectedPath;
        bool openable;
    } cases[] = {
        {"leading slash", "/Bank/Type/Hall.wav", factoryFile.getFullPathName(), true},
        {"no leading slash runs the names together", "Bank/Type/Hall.wav", folder + "Bank/Type/Hall.wav", false},
        {"escaping", "/../Outside.wav", outside.getFullPathName(), false},
        {"FIFO", "/Bank/Type/Pipe.wav", folder + "/Bank/Type/Pipe.wav", false},
        {"empty", "", "", false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto location = statedoc::resolveFactoryImpulsePath (c.text, factory);
        EXPECT_EQ (location.path, c.expectedPath);
        EXPECT_EQ (location.openable, c.openable);
    }
}

// If restoring opened the FIFO for reading, this test would hang; instead the impulse is reported
// missing and the buffer is empty or cleared. The same processor then loads the factory file
// through a backslash path.
TEST_F (PathFixture, RestoringAFifoOrFactoryPathNeverBlocks)
{
    AmbrelAudioProcessor p;
    SorvProcessorTestAccess::factoryImpulseFolder (p) = factory;
    auto document = hostDocument (p);
    auto* conv = document->getChildByName ("ConvolutionSettings");

    conv->setAttribute ("impulseFileName", "Bank/Type/Pipe.wav");
    auto block = carrierOf (*document);
    p.setStateInformation (block.getData(), (int)block.getSize());
    EXPECT_FALSE (p.impulseFileFound);
    EXPECT_TRUE (p.impulseBuffer.hasBeenCleared() || p.impulseBuffer.getNumSamples() == 0);

    conv->setAttribute ("impulseFileName", "Bank\\Type\\Hall.wav");
    block = carrierOf (*document);
    p.setStateInformation (block.getData(), (int)block.getSize());
    EXPECT_TRUE (p.impulseFileFound);
    EXPECT_EQ (p.impulseFilePath, factoryFile.getFullPathName());
    EXPECT_GT (p.impulseBuffer.getNumSamples(), 0);
}

// isValid accepts only orders that use each of 0 to 6 exactly once, with 6 in the last slot.
// makeValid must turn every case, valid or not, into a valid order.
TEST (EffectOrderCheck, AcceptsOnlyPermutationsWithOutputLast)
{
    const struct
    {
        std::array<int, 7> order;
        bool valid;
    } cases[] = {
        {{0, 1, 2, 3, 4, 5, 6}, true},  {{5, 4, 3, 2, 1, 0, 6}, true},  {{0, 1, 2, 3, 4, 6, 5}, false},
        {{0, 0, 2, 3, 4, 5, 6}, false}, {{0, 1, 2, 3, 4, 7, 6}, false}, {{-1, 1, 2, 3, 4, 5, 6}, false},
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (effectorder::isValid (c.order.data()), c.valid);
        auto copy = c.order;
        effectorder::makeValid (copy.data());
        EXPECT_TRUE (effectorder::isValid (copy.data()));
    }
}

// The depth limit counts open elements only. Self-closing elements add no depth, and neither do
// markup inside quoted values, comments or CDATA. A slash inside a quoted value does not close the
// tag.
TEST (StateDocumentParsing, NestingLimitCountsElementsNotMarkup)
{
    auto nested = [] (int depth, const juce::String& open, const juce::String& inner)
    { return juce::String::repeatedString (open, depth) + inner + juce::String::repeatedString ("</a>", depth); };
    const int limit = statedoc::maxDocumentDepth;

    const struct
    {
        const char* name;
        juce::String text;
        bool parses;
    } cases[] = {
        {"at the limit", nested (limit, "<a>", ""), true},
        {"one past the limit", nested (limit + 1, "<a>", ""), false},
        {"empty elements do not nest", nested (limit, "<a>", "<b/><b x=\"1\" />"), true},
        {"markup in quotes, comments and data",
         nested (limit, "<a x='/>' y=\"<b>\">", "<!-- <b><b> --><![CDATA[<b>]]>"), true},
        {"a slash in a quoted value does not close", nested (limit + 1, "<a x='/'>", ""), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // parseDocument returns null for each rejected document and a non-null element otherwise.
        EXPECT_EQ (statedoc::parseDocument (c.text) != nullptr, c.parses);
    }
}

#include "PresetTable.h"

#include "SharedLookAndFeel.h"
#include "UiHelpers.h"

#include "../../core/Paths.h"
#include "../../core/SharedTables.h"
#include "DisplayText.h"
#include "ImpulseListCache.h"

#include <BinaryData.h>

#include <algorithm>

namespace
{
using uihelpers::drawableFrom;

bool typeMatches (const juce::XmlElement* element, const juce::String& type)
{
    return element->getStringAttribute ("Type") == type;
}

std::vector<juce::XmlElement*> itemsOf (juce::XmlElement& list)
{
    std::vector<juce::XmlElement*> items;
    items.reserve ((size_t)list.getNumChildElements());

    for (auto* item : list.getChildIterator())
        items.push_back (item);

    return items;
}

// Items by one attribute, then by name; those of type first when typeFirst. The attributes are read
// once per item, not once per comparison.
std::vector<juce::XmlElement*> sortedItems (juce::XmlElement& list, const juce::String& attribute,
                                            const juce::String& type, bool typeFirst, int direction)
{
    struct Entry
    {
        juce::XmlElement* item;
        juce::String key, name;
        bool matches;
    };

    std::vector<Entry> entries;
    entries.reserve ((size_t)list.getNumChildElements());

    for (auto* item : list.getChildIterator())
        entries.push_back ({item, item->getStringAttribute (attribute), item->getStringAttribute ("Name"),
                            typeFirst && typeMatches (item, type)});

    std::stable_sort (entries.begin(), entries.end(),
                      [direction] (const Entry& a, const Entry& b)
                      {
                          if (a.matches != b.matches)
                              return a.matches;

                          auto c = a.key.compareNatural (b.key, false);

                          if (c == 0)
                              c = a.name.compareNatural (b.name, false);

                          return c * direction < 0;
                      });

    std::vector<juce::XmlElement*> order;
    order.reserve (entries.size());

    for (const auto& entry : entries)
        order.push_back (entry.item);

    return order;
}
} // namespace

//==============================================================================
PresetTable::FavouriteColumnCustomComponent::FavouriteColumnCustomComponent (PresetTable& table) : owner (table)
{
    const auto off = drawableFrom (BinaryData::favouriteIconOff_svg, BinaryData::favouriteIconOff_svgSize);
    const auto over = drawableFrom (BinaryData::favouriteIconOver_svg, BinaryData::favouriteIconOver_svgSize);
    const auto on = drawableFrom (BinaryData::favouriteIconOn_svg, BinaryData::favouriteIconOn_svgSize);

    button.setImages (off.get(), over.get(), over.get(), nullptr, on.get());
    button.setClickingTogglesState (true);
    // A click on a row must not leave the keyboard on its heart, where Return would toggle it.
    button.setWantsKeyboardFocus (false);
    button.onClick = [this] { owner.saveFavourite (row, button.getToggleState()); };
    addAndMakeVisible (button);
}

void PresetTable::FavouriteColumnCustomComponent::resized()
{
    // The table's font follows the editor's scale (15 px at 1x).
    const auto scale = owner.font.getHeight() / 15.0f;
    button.setBounds (getLocalBounds().reduced (juce::jmin (2, juce::roundToInt (2.0f * scale))));
    LookAndFeelDrawing::fitIconButton (button, scale);
}

// The heart cell's margin belongs to its row like every other cell.
void PresetTable::FavouriteColumnCustomComponent::mouseDoubleClick (const juce::MouseEvent& event)
{
    owner.cellDoubleClicked (row, columnId, event);
}

//==============================================================================
// Reads the cache, or scans the folder and writes a new cache when it has no items, and hands the
// list to the table on the message thread; a table deleted meanwhile never gets it.
class PresetTable::ListLoader : public juce::Thread
{
public:
    explicit ListLoader (PresetTable& table)
        : juce::Thread ("Impulse list")
        , owner (&table)
        , impulseFolder (table.impulseFolder)
        , metadataFile (table.metadataFile)
    {
        startThread();
    }

    ~ListLoader() override { stopThread (-1); }

    void run() override
    {
        auto root = impulse_list::readCacheFile (metadataFile);

        if (const auto* list = impulse_list::findDataList (root.get());
            list == nullptr || list->getNumChildElements() == 0)
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            root = impulse_list::scanFolder (formats, impulseFolder);
            impulse_list::writeCacheFile (*root, metadataFile);
        }

        auto list = std::make_shared<std::unique_ptr<juce::XmlElement>> (std::move (root));
        juce::MessageManager::callAsync (
            [table = owner, list]
            {
                if (table != nullptr)
                    table->takeList (std::move (*list));
            });
    }

private:
    const juce::Component::SafePointer<PresetTable> owner;
    const juce::File impulseFolder, metadataFile;
};

PresetTable::PresetTable()
    : PresetTable (paths::factoryImpulseFolder(), paths::impulseMetadataFile(), Loading::inBackground)
{
}

PresetTable::PresetTable (const juce::File& impulseFolderToUse, const juce::File& metadataFileToUse, Loading loading)
    : listBox ({}, this), metadataFile (metadataFileToUse), impulseFolder (impulseFolderToUse)
{
    audioFormats.registerBasicFormats();

    if (loading == Loading::now)
        loadData();

    listBox.setColour (juce::ListBox::outlineColourId, juce::Colours::grey);
    listBox.setOutlineThickness (1);
    listBox.setMultipleSelectionEnabled (false);

    auto& header = listBox.getHeader();

    for (int id = nameColumn; id <= favouriteColumn; ++id)
        header.addColumn (columnNames[id - 1].toUpperCase(), id, 100, 50, 400);

    header.setColumnVisible (bankColumn, false);
    header.setStretchToFitActive (true);
    header.setSortColumnId (typeColumn, true);

    // The header reports the sort asynchronously; the rows are in order from the start.
    sortOrderChanged (typeColumn, true);

    addAndMakeVisible (listBox);

    if (loading == Loading::inBackground)
        loader = std::make_unique<ListLoader> (*this);
}

PresetTable::~PresetTable()
{
    loader.reset();
    listBox.setModel (nullptr);
}

void PresetTable::takeList (std::unique_ptr<juce::XmlElement> newRoot)
{
    loader.reset();
    root = std::move (newRoot);
    dataList = impulse_list::findDataList (root.get());
    numRows = dataList != nullptr ? dataList->getNumChildElements() : 0;
    rows = dataList != nullptr ? itemsOf (*dataList) : std::vector<juce::XmlElement*>();

    // Sized over every row, in the order and with the filter chosen while it was read.
    if (!firstResize)
        listBox.getHeader().setColumnWidth (nameColumn, getColumnAutoSizeWidth (nameColumn));

    const auto& header = listBox.getHeader();
    sortOrderChanged (header.getSortColumnId(), header.isSortedForwards());

    if (currentType.isNotEmpty() && currentType != "All")
        filterByType (currentType);

    listBox.updateContent();
    listBox.repaint();
}

void PresetTable::loadData()
{
    root = impulse_list::readCacheFile (metadataFile);
    dataList = impulse_list::findDataList (root.get());

    // A cache without items is rebuilt like a missing or unreadable one.
    if (dataList == nullptr || dataList->getNumChildElements() == 0)
    {
        createData();
        return;
    }

    numRows = dataList->getNumChildElements();
    rows = itemsOf (*dataList);
}

void PresetTable::createData()
{
    root = impulse_list::scanFolder (audioFormats, impulseFolder);
    impulse_list::writeCacheFile (*root, metadataFile);
    dataList = impulse_list::findDataList (root.get());
    numRows = dataList != nullptr ? dataList->getNumChildElements() : 0;
    rows = dataList != nullptr ? itemsOf (*dataList) : std::vector<juce::XmlElement*>();
}

void PresetTable::reorder (const std::vector<juce::XmlElement*>& order)
{
    // Taken off the front and put back at the front in reverse: each step is constant time.
    while (auto* first = dataList->getFirstChildElement())
        dataList->removeChildElement (first, false);

    for (auto it = order.rbegin(); it != order.rend(); ++it)
        dataList->prependChildElement (*it);

    rows = order;
}

juce::XmlElement* PresetTable::rowElement (int row) const
{
    return juce::isPositiveAndBelow (row, (int)rows.size()) ? rows[(size_t)row] : nullptr;
}

void PresetTable::saveFavourite (int rowNumber, bool isFavourite)
{
    if (dataList == nullptr)
        return;

    if (auto* element = rowElement (rowNumber))
    {
        element->setAttribute ("Favourite", isFavourite ? 1 : 0);
        impulse_list::writeCacheFile (*root, metadataFile);
    }
}

void PresetTable::filterByType (const juce::String& type)
{
    currentType = type;

    if (dataList == nullptr)
        return;

    if (type != "All")
    {
        auto order = itemsOf (*dataList);
        const auto matching = std::stable_partition (
            order.begin(), order.end(), [&type] (const juce::XmlElement* item) { return typeMatches (item, type); });
        numRows = (int)(matching - order.begin());
        reorder (order);
    }
    else
    {
        numRows = dataList->getNumChildElements();
        // Every row again, in the order the header shows.
        const auto& header = listBox.getHeader();
        sortOrderChanged (header.getSortColumnId(), header.isSortedForwards());
    }

    listBox.updateContent();
    listBox.repaint();
}

juce::String PresetTable::attributeForColumn (int columnId) const
{
    return juce::isPositiveAndBelow (columnId - 1, columnNames.size()) ? columnNames[columnId - 1] : juce::String();
}

juce::Colour PresetTable::listBoxColour (int colourId) const
{
    auto& lnf = getLookAndFeel();
    return lnf.isColourSpecified (colourId) ? lnf.findColour (colourId) : juce::Colours::black;
}

//==============================================================================
int PresetTable::getNumRows() { return numRows; }

void PresetTable::cellDoubleClicked (int rowNumber, int, const juce::MouseEvent&) { chooseRow (rowNumber); }

void PresetTable::returnKeyPressed (int lastRowSelected) { chooseRow (lastRowSelected); }

void PresetTable::chooseRow (int rowNumber)
{
    if (dataList == nullptr)
        return;

    if (auto* element = rowElement (rowNumber))
    {
        const auto file = impulse_list::resolveItemFile (impulseFolder, element->getStringAttribute ("File"));

        // A path that is absolute or leaves the impulse folder is never handed on.
        chosenFile = file.value_or (juce::File());

        if (file.has_value() && onFileChosen)
            onFileChosen();
    }
}

void PresetTable::paintRowBackground (juce::Graphics& g, int, int, int, bool rowIsSelected)
{
    if (rowIsSelected)
        g.fillAll (listBoxColour (juce::ListBox::backgroundColourId).interpolatedWith (mainHighlightColour, 0.25f));
}

void PresetTable::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    if (dataList == nullptr)
        return;

    if (auto* element = rowElement (rowNumber))
    {
        g.setColour (listBoxColour (juce::ListBox::textColourId));
        g.setFont (font);
        g.drawText (display_text::clipName (element->getStringAttribute (attributeForColumn (columnId))), 2, 0,
                    width - 4, height, juce::Justification::centredLeft, true);
    }

    g.setColour (listBoxColour (juce::ListBox::backgroundColourId));
    g.fillRect (width - 1, 0, 1, height);
}

void PresetTable::sortOrderChanged (int newSortColumnId, bool isForwards)
{
    if (newSortColumnId == 0 || dataList == nullptr)
        return;

    reorder (sortedItems (*dataList, attributeForColumn (newSortColumnId), currentType, currentType != "All",
                          isForwards ? 1 : -1));
    listBox.updateContent();
    listBox.repaint();
}

juce::Component* PresetTable::refreshComponentForCell (int rowNumber, int columnId, bool,
                                                       juce::Component* existingComponentToUpdate)
{
    auto* heart = dynamic_cast<FavouriteColumnCustomComponent*> (existingComponentToUpdate);

    if (columnId != favouriteColumn || heart == nullptr)
        delete existingComponentToUpdate;

    if (columnId != favouriteColumn)
        return nullptr;

    if (heart == nullptr)
        heart = new FavouriteColumnCustomComponent (*this);

    heart->row = rowNumber;
    heart->columnId = favouriteColumn;

    const auto* element = dataList != nullptr ? rowElement (rowNumber) : nullptr;
    heart->button.setToggleState (element != nullptr && element->getBoolAttribute ("Favourite"),
                                  juce::dontSendNotification);
    return heart;
}

int PresetTable::getColumnAutoSizeWidth (int columnId)
{
    if (dataList == nullptr)
        return 32;

    const auto attribute = attributeForColumn (columnId);
    float widest = 32.0f;
    int row = 0;

    for (auto* element : dataList->getChildIterator())
    {
        if (row++ >= numRows)
            break;

        widest = juce::jmax (
            widest, font.getStringWidthFloat (display_text::clipName (element->getStringAttribute (attribute))));
    }

    return juce::roundToInt (std::ceil (widest)) + 8;
}

void PresetTable::resized()
{
    listBox.setBounds (getLocalBounds());

    if (firstResize)
    {
        firstResize = false;
        listBox.getHeader().setColumnWidth (nameColumn, getColumnAutoSizeWidth (nameColumn));
    }
}

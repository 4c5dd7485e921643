/*
 * Shows the impulse list from an XML cache as a table that can be sorted and filtered by type,
 * reading or rebuilding the cache either at once or on a background thread whose result comes back
 * through takeList. The list element's children are kept in display order: sorting and filtering
 * relink them inside dataList, rows mirrors that order, and numRows counts the leading rows that
 * are shown. A type filter therefore moves matching items to the front and shows only those. Sort
 * keys are natural-order ranks, with ranks by name breaking ties and cached in nameRanks. A
 * favourite toggle writes back to the cache file, and a double-click or Return resolves the row's
 * file and fires onFileChosen.
 */
#include "PresetTable.h"

#include "SharedLookAndFeel.h"
#include "UiHelpers.h"

#include "../../core/Paths.h"
#include "../../core/SharedTables.h"
#include "DisplayText.h"
#include "ImpulseListCache.h"

#include <BinaryData.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace
{
using uihelpers::drawableFrom;
using NaturalRanks = std::unordered_map<const juce::XmlElement*, int>;

bool typeMatches (const juce::XmlElement* element, const juce::String& type)
{
    // An exact, case-sensitive match of the Type attribute.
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

// Each item's place among the distinct values of attribute in natural order; values that compare equal
// share a place. The natural comparison runs once per distinct value pair the sort meets, not per item.
NaturalRanks naturalRanks (const std::vector<juce::XmlElement*>& items, const juce::String& attribute)
{
    struct Hash
    {
        size_t operator() (const juce::String& s) const noexcept { return (size_t)s.hash(); }
    };

    std::unordered_map<juce::String, int, Hash> distinct;
    std::vector<int> valueOfItem;
    valueOfItem.reserve (items.size());

    // Each new value takes the next index and a repeated value keeps its first one, e.g. values b,
    // a, b give indices 0, 1, 0.
    for (auto* item : items)
        valueOfItem.push_back (
            distinct.emplace (item->getStringAttribute (attribute), (int)distinct.size()).first->second);

    std::vector<const juce::String*> values (distinct.size());

    // These pointers into the map's keys stay valid because nothing more is inserted into the map.
    for (const auto& [value, index] : distinct)
        values[(size_t)index] = &value;

    std::vector<int> byValue (values.size());
    std::iota (byValue.begin(), byValue.end(), 0);
    // Only the distinct values are sorted, with a natural comparison that ignores case.
    std::sort (byValue.begin(), byValue.end(),
               [&values] (int a, int b) { return values[(size_t)a]->compareNatural (*values[(size_t)b], false) < 0; });

    std::vector<int> rankOfValue (values.size());
    int rank = 0;

    // The rank grows only where neighbours differ, e.g. Item 2, item 2, Item 10 get ranks 0, 0, 1.
    for (size_t k = 0; k < byValue.size(); ++k)
    {
        if (k > 0 && values[(size_t)byValue[k - 1]]->compareNatural (*values[(size_t)byValue[k]], false) != 0)
            ++rank;

        rankOfValue[(size_t)byValue[k]] = rank;
    }

    NaturalRanks ranks;
    ranks.reserve (items.size());

    for (size_t i = 0; i < items.size(); ++i)
        ranks.emplace (items[i], rankOfValue[(size_t)valueOfItem[i]]);

    return ranks;
}

// Items by one attribute, then by name; those of type first when typeFirst. nameRanks holds every
// item's place by name.
std::vector<juce::XmlElement*> sortedItems (const std::vector<juce::XmlElement*>& items, const juce::String& attribute,
                                            const NaturalRanks& nameRanks, const juce::String& type, bool typeFirst,
                                            int direction)
{
    struct Entry
    {
        juce::XmlElement* item;
        int key, name;
        bool matches;
    };

    // The Name column reuses nameRanks rather than ranking the names a second time.
    const auto keyRanks = attribute == "Name" ? NaturalRanks() : naturalRanks (items, attribute);
    const auto& keys = attribute == "Name" ? nameRanks : keyRanks;
    std::vector<Entry> entries;
    entries.reserve (items.size());

    for (auto* item : items)
        entries.push_back ({item, keys.at (item), nameRanks.at (item), typeFirst && typeMatches (item, type)});

    std::stable_sort (entries.begin(), entries.end(),
                      [direction] (const Entry& a, const Entry& b)
                      {
                          // Items of the chosen type lead in either direction, because direction
                          // is not applied here.
                          if (a.matches != b.matches)
                              return a.matches;

                          // direction −1 reverses both key and name, e.g. keys 3 and 1 give c = 2
                          // and 2 × −1 < 0, so the item with key 3 comes first; equal keys and
                          // names keep their earlier order.
                          const auto c = a.key != b.key ? a.key - b.key : a.name - b.name;
                          return c * direction < 0;
                      });

    std::vector<juce::XmlElement*> order;
    order.reserve (entries.size());

    for (const auto& entry : entries)
        order.push_back (entry.item);

    return order;
}

// Relinks the list's items in this order: taken off the front and put back at the front in reverse,
// each step in constant time.
void relink (juce::XmlElement& list, const std::vector<juce::XmlElement*>& order)
{
    // Detached without deletion; prepending them again hands ownership back to list, so order must
    // hold exactly the list's children.
    while (auto* first = list.getFirstChildElement())
        list.removeChildElement (first, false);

    // The last prepended ends up first, so walking order backwards leaves it front to back.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        list.prependChildElement (*it);
}

// The rows whose clipped text is among the longest by characters: a column is sized over these, not
// over every row, so a list of any length costs the same.
constexpr size_t widthSampleSize = 256;

std::vector<juce::String> widestCandidates (const std::vector<juce::XmlElement*>& rows, int numRows,
                                            const juce::String& attribute)
{
    std::vector<std::pair<int, juce::String>> texts;
    // Only the shown rows are measured, numRows being clamped to the size of rows.
    const auto count = (size_t)juce::jlimit (0, (int)rows.size(), numRows);
    texts.reserve (count);

    for (size_t i = 0; i < count; ++i)
    {
        auto text = display_text::clipName (rows[i]->getStringAttribute (attribute));
        texts.emplace_back (text.length(), std::move (text));
    }

    if (texts.size() > widthSampleSize)
    {
        // The greater-than comparison moves the 256 longest texts ahead of the rest, in no
        // particular order among themselves.
        std::nth_element (texts.begin(), texts.begin() + (std::ptrdiff_t)widthSampleSize, texts.end(),
                          [] (const auto& a, const auto& b) { return a.first > b.first; });
        texts.resize (widthSampleSize);
    }

    std::vector<juce::String> sample;
    sample.reserve (texts.size());

    for (auto& text : texts)
        sample.push_back (std::move (text.second));

    return sample;
}
} // namespace

//==============================================================================
PresetTable::FavouriteColumnCustomComponent::FavouriteColumnCustomComponent (PresetTable& table) : owner (table)
{
    const auto off = drawableFrom (BinaryData::favouriteIconOff_svg, BinaryData::favouriteIconOff_svgSize);
    const auto over = drawableFrom (BinaryData::favouriteIconOver_svg, BinaryData::favouriteIconOver_svgSize);
    const auto on = drawableFrom (BinaryData::favouriteIconOn_svg, BinaryData::favouriteIconOn_svgSize);

    // Pressed uses the hover image, and the favourite state uses the on image.
    button.setImages (off.get(), over.get(), over.get(), nullptr, on.get());
    button.setClickingTogglesState (true);
    // A click on a row must not leave the keyboard on its heart, where Return would toggle it.
    button.setWantsKeyboardFocus (false);
    // row is set by refreshComponentForCell, and the toggle state has already flipped when onClick
    // runs.
    button.onClick = [this] { owner.saveFavourite (row, button.getToggleState()); };
    addAndMakeVisible (button);
}

void PresetTable::FavouriteColumnCustomComponent::resized()
{
    // The table's font follows the editor's scale (15 px at 1x).
    const auto scale = owner.font.getHeight() / 15.0f;
    // The margin is at most 2 px and shrinks below scale 1, e.g. scale 0.5 gives round(1.0) = 1
    // px.
    button.setBounds (getLocalBounds().reduced (juce::jmin (2, juce::roundToInt (2.0f * scale))));
    LookAndFeelDrawing::fitIconButton (button, scale);
}

// The heart cell's margin belongs to its row like every other cell.
void PresetTable::FavouriteColumnCustomComponent::mouseDoubleClick (const juce::MouseEvent& event)
{
    // columnId is set by refreshComponentForCell to the favourite column.
    owner.cellDoubleClicked (row, columnId, event);
}

//==============================================================================
// Reads the cache, or scans the folder and writes a new cache when it has no items, and hands the
// list to the table on the message thread; a table deleted meanwhile never gets it.
// The list as read, sorted in the order asked for when the read began.
struct PresetTable::Arrival
{
    // Owns the elements that rows and nameRanks point at; moving the unique_ptr keeps those
    // pointers valid.
    std::unique_ptr<juce::XmlElement> root;
    std::vector<juce::XmlElement*> rows;
    std::unordered_map<const juce::XmlElement*, int> nameRanks;
    // The names the column is sized over.
    std::vector<juce::String> widestNames;
    SortOrder order;
};

class PresetTable::ListLoader : public juce::Thread
{
public:
    // The folder, file and order are copied now, so run reads none of the table's members.
    ListLoader (PresetTable& table, const SortOrder& orderToUse)
        : juce::Thread ("Impulse list")
        , owner (&table)
        , impulseFolder (table.impulseFolder)
        , metadataFile (table.metadataFile)
        , order (orderToUse)
    {
        startThread();
    }

    // Waits with no timeout until run returns.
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

        auto arrival = std::make_shared<Arrival>();

        // A thread asked to stop skips sorting, but still posts the list it read.
        if (auto* list = impulse_list::findDataList (root.get()); list != nullptr && !threadShouldExit())
        {
            arrival->rows = itemsOf (*list);
            arrival->nameRanks = naturalRanks (arrival->rows, "Name");

            // Column 0 means that no sort column is set.
            if (order.column != 0)
            {
                // The same arguments as in sortOrderChanged, so the rows arrive in the order the
                // header asked for.
                arrival->rows = sortedItems (arrival->rows, attributeFor (order.column), arrival->nameRanks, order.type,
                                             order.type != "All", order.forwards ? 1 : -1);
                relink (*list, arrival->rows);
            }

            arrival->widestNames = widestCandidates (arrival->rows, (int)arrival->rows.size(), "Name");
        }

        arrival->root = std::move (root);
        arrival->order = order;

        // Arrival holds a unique_ptr and so cannot be copied; the shared_ptr lets the copyable
        // callback carry it.
        juce::MessageManager::callAsync (
            [table = owner, arrival]
            {
                if (table != nullptr)
                    table->takeList (std::move (*arrival));
            });
    }

private:
    const juce::Component::SafePointer<PresetTable> owner;
    const juce::File impulseFolder, metadataFile;
    const SortOrder order;
};

PresetTable::PresetTable()
    : PresetTable (paths::factoryImpulseFolder(), paths::impulseMetadataFile(), Loading::inBackground)
{
}

// The table itself is the list box's model.
PresetTable::PresetTable (const juce::File& impulseFolderToUse, const juce::File& metadataFileToUse, Loading loading)
    : listBox ({}, this), metadataFile (metadataFileToUse), impulseFolder (impulseFolderToUse)
{
    audioFormats.registerBasicFormats();

    // A list loaded now is sorted further down, once the header exists; a list loaded in the
    // background is still null then, so that sort returns at once.
    if (loading == Loading::now)
        loadData();

    listBox.setColour (juce::ListBox::outlineColourId, juce::Colours::grey);
    listBox.setOutlineThickness (1);
    listBox.setMultipleSelectionEnabled (false);

    auto& header = listBox.getHeader();

    // Column ids run consecutively from nameColumn to favouriteColumn, and each takes its title
    // from columnNames at id − 1.
    for (int id = nameColumn; id <= favouriteColumn; ++id)
        header.addColumn (columnNames[id - 1].toUpperCase(), id, 100, 50, 400);

    header.setColumnVisible (bankColumn, false);
    header.setStretchToFitActive (true);
    header.setSortColumnId (typeColumn, true);

    // The header reports the sort asynchronously; the rows are in order from the start.
    sortOrderChanged (typeColumn, true);

    addAndMakeVisible (listBox);

    // Started after the header is set, so the loader sorts by type forwards.
    if (loading == Loading::inBackground)
        loader = std::make_unique<ListLoader> (*this, currentOrder());
}

PresetTable::~PresetTable()
{
    // Stops the loader thread first, then detaches the model so the list box no longer calls back
    // into this table.
    loader.reset();
    listBox.setModel (nullptr);
}

PresetTable::SortOrder PresetTable::currentOrder() const
{
    const auto& header = listBox.getHeader();
    return {header.getSortColumnId(), header.isSortedForwards(), currentType};
}

void PresetTable::takeList (Arrival&& arrival)
{
    // The loader has posted its list by now; resetting it joins the thread.
    loader.reset();
    root = std::move (arrival.root);
    dataList = impulse_list::findDataList (root.get());
    rows = std::move (arrival.rows);
    nameRanks = std::move (arrival.nameRanks);
    numRows = (int)rows.size();

    const auto order = currentOrder();

    // With the same order, the rows already lead with the chosen type, so numRows only counts
    // those leading rows, e.g. 10 rows whose first 4 match give numRows 4.
    if (order == arrival.order)
    {
        // Sorted with the chosen type first: its rows are the leading ones.
        if (currentType.isNotEmpty() && currentType != "All")
            numRows = (int)(std::find_if_not (rows.begin(), rows.end(),
                                              [this] (const juce::XmlElement* item)
                                              { return typeMatches (item, currentType); }) -
                            rows.begin());
    }
    else
    {
        // Chosen while the list was read.
        sortOrderChanged (order.column, order.forwards);

        // The type chosen meanwhile also needs its rows moved to the front and counted.
        if (currentType.isNotEmpty() && currentType != "All")
            filterByType (currentType);
    }

    // Sized over every row, as a list read at once is.
    if (!firstResize)
        listBox.getHeader().setColumnWidth (nameColumn, widthOf (arrival.widestNames));

    // The header's width is set above only when the first resize has passed; otherwise resized
    // sizes the column over the rows it finds then.
    listBox.updateContent();
    listBox.repaint();
}

void PresetTable::loadData()
{
    root = impulse_list::readCacheFile (metadataFile);
    // The ranks point at elements of the old list, so they are dropped to be rebuilt.
    nameRanks.clear();
    dataList = impulse_list::findDataList (root.get());

    // A cache without items is rebuilt like a missing or unreadable one.
    if (dataList == nullptr || dataList->getNumChildElements() == 0)
    {
        createData();
        return;
    }

    // Every row is shown until a filter narrows the count.
    numRows = dataList->getNumChildElements();
    rows = itemsOf (*dataList);
}

void PresetTable::createData()
{
    root = impulse_list::scanFolder (audioFormats, impulseFolder);
    nameRanks.clear();
    impulse_list::writeCacheFile (*root, metadataFile);
    dataList = impulse_list::findDataList (root.get());
    // A scan result without a data list leaves the table with zero rows.
    numRows = dataList != nullptr ? dataList->getNumChildElements() : 0;
    rows = dataList != nullptr ? itemsOf (*dataList) : std::vector<juce::XmlElement*>();
}

void PresetTable::reorder (const std::vector<juce::XmlElement*>& order)
{
    // The highlighted element is taken before relinking, because its row number changes.
    auto* highlighted = rowElement (listBox.getSelectedRow());
    relink (*dataList, order);
    rows = order;

    // The highlight stays with its impulse, wherever the new order puts it; a filter that hides it clears it.
    if (highlighted != nullptr)
    {
        const auto row = (int)(std::find (rows.begin(), rows.end(), highlighted) - rows.begin());

        // A row not found equals rows.size() and so fails this test as well, clearing the
        // selection.
        if (row < numRows)
            listBox.selectRow (row);
        else
            listBox.deselectAllRows();
    }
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
        // Changes keyed by File gather here until a write succeeds, so a failed write is tried
        // again with the next toggle.
        unwrittenFavourites[element->getStringAttribute ("File")] = isFavourite;

        if (impulse_list::writeFavourites (*root, unwrittenFavourites, metadataFile))
            unwrittenFavourites.clear();

        // Marks read from the file show at once.
        listBox.updateContent();
        listBox.repaint();
    }
}

void PresetTable::filterByType (const juce::String& type)
{
    // The type is stored even without a list, so that takeList can apply it later.
    currentType = type;

    if (dataList == nullptr)
        return;

    if (type != "All")
    {
        auto order = itemsOf (*dataList);
        // The stable partition keeps the current sort within both groups; the count of matching
        // items becomes numRows.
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
        // Sorting again with All no longer pins one type to the front.
        sortOrderChanged (header.getSortColumnId(), header.isSortedForwards());
    }

    listBox.updateContent();
    listBox.repaint();
}

juce::String PresetTable::attributeFor (int columnId)
{
    static const char* const attributes[] = {"Name", "Type", "Bank", "Length", "Favourite"};
    // Column ids 1 to 5 map to these attributes, e.g. 4 gives Length; any other id gives an empty
    // name.
    return juce::isPositiveAndBelow (columnId - 1, (int)std::size (attributes)) ? attributes[columnId - 1]
                                                                                : juce::String();
}

juce::String PresetTable::attributeForColumn (int columnId) const { return attributeFor (columnId); }

juce::Colour PresetTable::listBoxColour (int colourId) const
{
    auto& lnf = getLookAndFeel();
    // Black stands in for a colour the look and feel does not specify.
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

        // chosenFile was reset to an empty File for an unresolved path, so a caller never reads a
        // stale choice.
        if (file.has_value() && onFileChosen)
            onFileChosen();
    }
}

void PresetTable::paintRowBackground (juce::Graphics& g, int, int, int, bool rowIsSelected)
{
    // Unselected rows are left unpainted.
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
    // A 1 px line in the background colour at each cell's right edge separates the columns, even
    // for rows without an element.
    g.fillRect (width - 1, 0, 1, height);
}

void PresetTable::sortOrderChanged (int newSortColumnId, bool isForwards)
{
    // Column 0 means no sort, and a null list means that the list is still loading.
    if (newSortColumnId == 0 || dataList == nullptr)
        return;

    auto items = itemsOf (*dataList);

    // Places by name are found once per list: they order every column's ties.
    if (nameRanks.size() != items.size())
        nameRanks = naturalRanks (items, "Name");

    reorder (sortedItems (items, attributeForColumn (newSortColumnId), nameRanks, currentType, currentType != "All",
                          isForwards ? 1 : -1));
    listBox.updateContent();
    listBox.repaint();
}

juce::Component* PresetTable::refreshComponentForCell (int rowNumber, int columnId, bool,
                                                       juce::Component* existingComponentToUpdate)
{
    auto* heart = dynamic_cast<FavouriteColumnCustomComponent*> (existingComponentToUpdate);

    // The list box owns what this returns, so a component that is not reused here is deleted,
    // including a heart offered for another column.
    if (columnId != favouriteColumn || heart == nullptr)
        delete existingComponentToUpdate;

    if (columnId != favouriteColumn)
        return nullptr;

    if (heart == nullptr)
        heart = new FavouriteColumnCustomComponent (*this);

    heart->row = rowNumber;
    heart->columnId = favouriteColumn;

    const auto* element = dataList != nullptr ? rowElement (rowNumber) : nullptr;
    // Set without notification, so refreshing a cell never saves a favourite.
    heart->button.setToggleState (element != nullptr && element->getBoolAttribute ("Favourite"),
                                  juce::dontSendNotification);
    return heart;
}

int PresetTable::getColumnAutoSizeWidth (int columnId)
{
    // A fixed width while no list is loaded.
    if (dataList == nullptr)
        return 32;

    // numRows limits the measurement to the rows the filter shows.
    return widthOf (widestCandidates (rows, numRows, attributeForColumn (columnId)));
}

int PresetTable::widthOf (const std::vector<juce::String>& texts) const
{
    float widest = 32.0f;

    for (const auto& text : texts)
        widest = juce::jmax (widest, font.getStringWidthFloat (text));

    // For example, a widest text of 101.2 px rounds up to 102, giving 110; the smallest result is
    // 32 + 8 = 40.
    return juce::roundToInt (std::ceil (widest)) + 8;
}

void PresetTable::resized()
{
    listBox.setBounds (getLocalBounds());

    // Only the first resize sizes the name column, so any width set later is kept.
    if (firstResize)
    {
        firstResize = false;
        listBox.getHeader().setColumnWidth (nameColumn, getColumnAutoSizeWidth (nameColumn));
    }
}

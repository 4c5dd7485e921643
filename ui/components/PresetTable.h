#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

// The impulse table: rows served from the impulse list cache, sortable by column, filterable by
// type, with a favourite heart per row.
class PresetTable : public juce::Component, public juce::TableListBoxModel
{
public:
    enum class Loading
    {
        now,
        inBackground // the list is read (or scanned) on a thread of its own; no rows until it arrives
    };

    // The factory impulse folder and the cache file beside the settings file, read in the background.
    PresetTable();
    PresetTable (const juce::File& impulseFolderToUse, const juce::File& metadataFileToUse,
                 Loading loading = Loading::now);
    ~PresetTable() override;

    // False until a list read in the background has arrived.
    bool isLoaded() const noexcept { return loader == nullptr; }

    enum ColumnIds
    {
        nameColumn = 1,
        typeColumn = 2,
        bankColumn = 3,
        lengthColumn = 4,
        favouriteColumn = 5
    };

    // The heart of one row.
    class FavouriteColumnCustomComponent : public juce::Component
    {
    public:
        explicit FavouriteColumnCustomComponent (PresetTable& table);

        void resized() override;
        void mouseDoubleClick (const juce::MouseEvent& event) override;

        PresetTable& owner;
        juce::DrawableButton button{"favourite", juce::DrawableButton::ImageFitted};
        int row = 0;
        int columnId = favouriteColumn;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FavouriteColumnCustomComponent)
    };

    int getNumRows() override;
    void cellDoubleClicked (int rowNumber, int columnId, const juce::MouseEvent& event) override;
    // Return in the table loads the highlighted row, as a double-click does.
    void returnKeyPressed (int lastRowSelected) override;
    void paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    void sortOrderChanged (int newSortColumnId, bool isForwards) override;
    juce::Component* refreshComponentForCell (int rowNumber, int columnId, bool isRowSelected,
                                              juce::Component* existingComponentToUpdate) override;
    int getColumnAutoSizeWidth (int columnId) override;

    void resized() override;

    // Scans impulseFolder, replaces the list and writes metadataFile.
    void createData();

    // Shows the rows of one type first and only them; "All" shows every row.
    void filterByType (const juce::String& type);

    // Stores a row's favourite mark and writes it into the cache as the file holds it now (the marks
    // another instance wrote are kept, and shown here); a mark that could not be written goes with the next.
    void saveFavourite (int rowNumber, bool isFavourite);
    // Hands the row's file on through onFileChosen (a file outside the impulse folder never).
    void chooseRow (int rowNumber);

    std::function<void()> onFileChosen;
    juce::TableListBox listBox;
    juce::Font font{15.0f, juce::Font::plain};
    std::unique_ptr<juce::XmlElement> root;
    juce::XmlElement* dataList = nullptr;
    int numRows = 0;
    const juce::StringArray columnNames{"Name", "Type", "Bank", "Length", "Favourite"};
    juce::File chosenFile;
    juce::File metadataFile;
    juce::String currentType;
    juce::AudioFormatManager audioFormats;
    bool firstResize = true;
    juce::File impulseFolder;

private:
    struct SortOrder
    {
        int column = 0;
        bool forwards = true;
        juce::String type;

        bool operator== (const SortOrder& other) const
        {
            return column == other.column && forwards == other.forwards && type == other.type;
        }
    };

    struct Arrival;
    class ListLoader;
    std::unique_ptr<ListLoader> loader;

    SortOrder currentOrder() const;
    static juce::String attributeFor (int columnId);
    void loadData();
    void takeList (Arrival&& arrival);
    // Relinks the list's items in this order and indexes the rows.
    void reorder (const std::vector<juce::XmlElement*>& order);
    juce::XmlElement* rowElement (int row) const;
    // A column's width for the widest of these texts.
    int widthOf (const std::vector<juce::String>& texts) const;

    // The list's items in their order, so that a row is found without walking the list.
    std::vector<juce::XmlElement*> rows;
    // Every item's place by name in natural order.
    std::unordered_map<const juce::XmlElement*, int> nameRanks;
    // Marks not written yet, by the items' "File".
    std::map<juce::String, bool> unwrittenFavourites;
    juce::String attributeForColumn (int columnId) const;
    juce::Colour listBoxColour (int colourId) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetTable)
};

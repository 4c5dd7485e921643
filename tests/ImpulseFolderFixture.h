#pragma once

#include "ImpulseTestFiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/stat.h>
#include <unistd.h>

// A factory impulse folder and a cache file made by the tests below the process's own temporary HOME
// (the shared temporary folder would let two test processes pick the same name).
struct ImpulseFolderFixture
{
    ImpulseFolderFixture()
        : base (juce::File ("~").getNonexistentChildFile ("sorv-ir", ""))
        , impulseFolder (base.getChildFile ("Impulse Responses"))
        , metadataFile (base.getChildFile ("settings").getChildFile ("metadata.xml"))
    {
        impulseFolder.createDirectory();
    }

    ~ImpulseFolderFixture()
    {
        chmod (metadataFile.getParentDirectory().getFullPathName().toRawUTF8(), 0755);
        base.deleteRecursively();
    }

    // A mono sine impulse of the given length below the impulse folder.
    juce::File addImpulse (const juce::String& relativePath, int numSamples, double rate = 48000.0) const
    {
        const auto file = impulseFolder.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        impulse_test_files::writeWav (file, impulse_test_files::sine (1, numSamples, rate, 440.0, 0.5f), rate, 16);
        return file;
    }

    // A cache file holding the given items, each a list of attribute name/value pairs.
    void writeCache (const std::vector<std::vector<std::pair<juce::String, juce::String>>>& items) const
    {
        juce::XmlElement root ("IR_FILE_DATA");
        auto* data = root.createNewChildElement ("DATA");

        for (const auto& attributes : items)
        {
            auto* item = data->createNewChildElement ("ITEM");

            for (const auto& [name, value] : attributes)
                item->setAttribute (name, value);
        }

        metadataFile.getParentDirectory().createDirectory();
        root.writeTo (metadataFile);
    }

    std::unique_ptr<juce::XmlElement> readCache() const { return juce::XmlDocument::parse (metadataFile); }

    juce::File base, impulseFolder, metadataFile;
};

// Names of the first count children of a "DATA" element.
inline juce::StringArray itemNames (const juce::XmlElement* data, int count)
{
    juce::StringArray names;

    if (data != nullptr)
        for (auto* item : data->getChildIterator())
            if (names.size() < count)
                names.add (item->getStringAttribute ("Name"));

    return names;
}

// Presses and releases the main mouse button at a point of component through its window, so buttons
// see the pointer over them and repeated clicks count as double clicks. The component must be on screen.
inline void clickThroughWindow (juce::Component& component, juce::Point<int> position, int clicks = 1)
{
    auto* peer = component.getPeer();

    if (peer == nullptr)
        return;

    const auto inPeer = peer->getComponent().getLocalPoint (&component, position).toFloat();
    const auto source = juce::MouseInputSource::InputSourceType::mouse;
    auto time = juce::Time::currentTimeMillis();

    peer->handleMouseEvent (source, inPeer, {}, juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, time);

    for (int i = 0; i < clicks; ++i)
    {
        peer->handleMouseEvent (source, inPeer, juce::ModifierKeys::leftButtonModifier,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                ++time);
        peer->handleMouseEvent (source, inPeer, {}, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, ++time);
    }
}

inline void dispatchMessages (int milliseconds = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// A plain left click at a point of component, for calling handlers directly.
inline juce::MouseEvent clickEvent (juce::Component& component, juce::Point<float> position = {}, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {},
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, clicks,
                             false);
}

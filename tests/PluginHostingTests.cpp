#include "ExpectedParameters.h"

#include "tools/HeadlessDisplay.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// Loads the built plug-in binaries through the framework's own hosting, as a host would.
namespace
{
std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& identifier)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, identifier);

    if (types.isEmpty())
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

juce::String hostedId (juce::AudioProcessorParameter* parameter)
{
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
    return hosted != nullptr ? hosted->getParameterID() : juce::String();
}

// VST3 keeps the plug-in's order and identifies parameters by a hash of the id; it appends a bypass.
void checkVst3Parameters (juce::AudioPluginInstance& instance)
{
    const auto& parameters = instance.getParameters();
    ASSERT_EQ (parameters.size(), 77);

    for (int i = 0; i < 76; ++i)
    {
        const auto& e = expectedParameters[i];
        SCOPED_TRACE (e.id);
        EXPECT_EQ (parameters[i]->getName (100), e.name);
        EXPECT_EQ (hostedId (parameters[i]), juce::String (juce::String (e.id).hashCode() & 0x7fffffff));
    }

    EXPECT_EQ (instance.getBypassParameter(), parameters.getLast());
}

// The LV2 host lists parameters by URI; the bundle's description keeps the plug-in's order.
void checkLv2Parameters (juce::AudioPluginInstance& instance, const juce::File& bundle)
{
    juce::StringArray ids;
    for (auto* parameter : instance.getParameters())
        ids.add (hostedId (parameter).fromLastOccurrenceOf (":", false, false));

    const auto description = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    int lastPosition = -1;

    for (const auto& e : expectedParameters)
    {
        SCOPED_TRACE (e.id);
        EXPECT_TRUE (ids.contains (e.id));

        const int position = description.indexOf ("plug:" + juce::String (e.id) + "\n");
        EXPECT_GT (position, lastPosition);
        lastPosition = position;
    }

    EXPECT_EQ (ids.size(), 77);
    EXPECT_TRUE (ids.contains ("enabled"));
}

void checkAudio (juce::AudioPluginInstance& instance)
{
    EXPECT_EQ (instance.getName(), "Sorv");

    auto layout = instance.getBusesLayout();
    ASSERT_GE (layout.inputBuses.size(), 1);
    EXPECT_EQ (layout.getMainInputChannels(), 2);
    EXPECT_EQ (layout.getMainOutputChannels(), 2);

    instance.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (
        juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), 512);
    juce::MidiBuffer midi;
    juce::Random random (7);

    for (int block = 0; block < 20; ++block)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

        instance.processBlock (buffer, midi);

        for (int ch = 0; ch < instance.getTotalNumOutputChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }

    instance.releaseResources();
}
} // namespace

TEST (PluginHosting, Vst3LoadsWithItsParametersAndProcesses)
{
    juce::VST3PluginFormat format;
    const juce::File bundle (SORV_VST3_PATH);
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();

    auto instance = load (format, bundle.getFullPathName());
    ASSERT_NE (instance, nullptr);
    checkVst3Parameters (*instance);
    checkAudio (*instance);
    instance.reset();
}

TEST (PluginHosting, Lv2LoadsWithItsParametersAndProcesses)
{
    juce::LV2PluginFormat format;
    const juce::File folder (SORV_LV2_DIR);
    ASSERT_TRUE (folder.isDirectory()) << folder.getFullPathName();

    const auto uris = format.searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), true, false);
    ASSERT_TRUE (uris.contains (SORV_LV2_URI)) << uris.joinIntoString (", ");

    auto instance = load (format, SORV_LV2_URI);
    ASSERT_NE (instance, nullptr);
    checkLv2Parameters (*instance, folder.getChildFile ("Sorv.lv2"));
    checkAudio (*instance);
    instance.reset();
}

//==============================================================================
// The whole plug-in with its factory content: the generated library is installed where the plug-in
// looks for it (the test's own XDG data folder), so each new instance applies the default preset
// with its impulse.
namespace
{
constexpr double hostRate = 48000.0;
constexpr int hostBlock = 512;

juce::File factoryRoot()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {})).getChildFile ("Kallowen/Sorv");
}

bool installFactoryLibrary()
{
    static const bool installed = []
    {
        juce::ChildProcess tool;

        if (!tool.start (juce::StringArray{SORV_FACTORY_TOOL, factoryRoot().getFullPathName()}))
            return false;

        tool.readAllProcessOutput();
        return tool.getExitCode() == 0 &&
               factoryRoot().getChildFile ("Presets/Creative Textures/Lush Synth Hall.kwfx").existsAsFile();
    }();

    return installed;
}

// Stereo noise at -12 dBFS for `noiseSeconds` after `leadSeconds` of silence, then silence.
juce::AudioBuffer<float> testSignal (double leadSeconds, double noiseSeconds, double totalSeconds)
{
    juce::AudioBuffer<float> signal (2, (int)(totalSeconds * hostRate));
    signal.clear();
    juce::Random random (17);
    const int start = (int)(leadSeconds * hostRate);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = start; i < start + (int)(noiseSeconds * hostRate); ++i)
            signal.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.25f);

    return signal;
}

// Runs input through the instance in host-sized blocks; the side-chain gets silence.
juce::AudioBuffer<float> renderHosted (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input)
{
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    juce::AudioBuffer<float> buffer (
        juce::jmax (4, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), hostBlock);
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += hostBlock)
    {
        const int n = juce::jmin (hostBlock, input.getNumSamples() - start);
        buffer.clear();
        buffer.setSize (buffer.getNumChannels(), n, true, false, true);

        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, start, n);

        instance.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, buffer, ch, 0, n);
    }

    return output;
}

// Silence in real-time pace for a while, so the impulse render and the reverb load finish.
void settle (juce::AudioPluginInstance& instance)
{
    const auto silence = testSignal (0.0, 0.0, hostBlock / hostRate);

    for (int block = 0; block < 150; ++block)
    {
        renderHosted (instance, silence);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}

double rmsOf (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    start = juce::jlimit (0, buffer.getNumSamples(), start);
    length = juce::jlimit (0, buffer.getNumSamples() - start, length);
    double sum = 0.0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = start; i < start + length; ++i)
            sum += (double)buffer.getSample (ch, i) * buffer.getSample (ch, i);

    return std::sqrt (sum / juce::jmax (1, 2 * length));
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (100) == name)
            return parameter;

    return nullptr;
}

std::unique_ptr<juce::AudioPluginInstance> loadPrepared (juce::AudioPluginFormat& format,
                                                         const juce::String& identifier)
{
    auto instance = load (format, identifier);

    if (instance != nullptr)
        instance->prepareToPlay (hostRate, hostBlock);

    return instance;
}

// A fresh instance plays the default preset with its impulse; its state, changed by the host, restores
// into another fresh instance with identical bytes and identical output.
void checkFactoryImpulseAndStateRoundTrip (juce::AudioPluginFormat& format, const juce::String& identifier)
{
    ASSERT_TRUE (installFactoryLibrary());
    const auto input = testSignal (0.1, 0.5, 2.0);
    const int inputEnd = (int)(0.6 * hostRate);

    // Both instances are prepared and hear the same silence before and after the state moves, so
    // their histories match.
    const auto handOver = testSignal (0.0, 0.0, 0.1); // hosts hand parameter changes over with audio
    auto original = loadPrepared (format, identifier);
    auto restored = loadPrepared (format, identifier);
    ASSERT_NE (original, nullptr);
    ASSERT_NE (restored, nullptr);

    // The host changes two parameters before it saves.
    auto* output = parameterNamed (*original, "Output");
    auto* tone = parameterNamed (*original, "Reverb Tone");
    ASSERT_NE (output, nullptr);
    ASSERT_NE (tone, nullptr);
    output->setValueNotifyingHost (0.45f);
    tone->setValueNotifyingHost (0.3f);
    renderHosted (*original, handOver);

    juce::MemoryBlock saved;
    original->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 100u);

    renderHosted (*restored, handOver);
    restored->setStateInformation (saved.getData(), (int)saved.getSize());
    renderHosted (*original, handOver);
    renderHosted (*restored, handOver);

    juce::MemoryBlock savedAgain;
    restored->getStateInformation (savedAgain);
    EXPECT_TRUE (savedAgain == saved) << "the restored instance saves other bytes";

    settle (*original);
    settle (*restored);

    const auto a = renderHosted (*original, input);
    const auto b = renderHosted (*restored, input);
    ASSERT_TRUE (allFinite (a));
    ASSERT_TRUE (allFinite (b));

    // The factory impulse is heard: the output rings on after the input has stopped.
    const double during = rmsOf (a, (int)(0.1 * hostRate), (int)(0.5 * hostRate));
    const double tail = rmsOf (a, inputEnd + 2400, (int)(0.3 * hostRate));
    EXPECT_GT (during, 1.0e-3);
    EXPECT_GT (tail, 1.0e-4) << "no reverberation after the input stopped";

    float largestDifference = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largestDifference = juce::jmax (largestDifference, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

    EXPECT_LT (largestDifference, 1.0e-5f);

    original->releaseResources();
    restored->releaseResources();
}
} // namespace

TEST (PluginHosting, Vst3PlaysTheFactoryImpulseAndRestoresItsState)
{
    juce::VST3PluginFormat format;
    checkFactoryImpulseAndStateRoundTrip (format, juce::File (SORV_VST3_PATH).getFullPathName());
}

TEST (PluginHosting, Lv2PlaysTheFactoryImpulseAndRestoresItsState)
{
    juce::LV2PluginFormat format;
    format.searchPathsForPlugins (juce::FileSearchPath (SORV_LV2_DIR), true, false);
    checkFactoryImpulseAndStateRoundTrip (format, SORV_LV2_URI);
}

//==============================================================================
// The LV2 in a third-party host: Debian's jalv on a JACK server of the test's own, with the dummy
// driver; the test signal is played in with jack-play and the output recorded with jack-record.
namespace
{
juce::File findProgram (const juce::String& name)
{
    for (const auto& folder :
         juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (const auto file = juce::File::createFileWithoutCheckingPath (folder).getChildFile (name);
            file.existsAsFile())
            return file;

    return {};
}

// A child process that is always stopped: SIGTERM, then SIGKILL when it does not end in time.
class Program
{
public:
    Program (const juce::StringArray& arguments, const juce::File& log)
    {
        std::vector<std::string> storage;
        for (const auto& argument : arguments)
            storage.push_back (argument.toStdString());

        std::vector<char*> argv;
        for (auto& argument : storage)
            argv.push_back (argument.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND,
                                          0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
    }

    ~Program() { stop(); }

    bool started() const { return pid > 0; }
    bool running() const { return pid > 0; }

    // Waits up to timeoutMs for the process to end by itself; true when it ended with status 0.
    bool waitForExit (int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (pid > 0)
        {
            int status = 0;

            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return WIFEXITED (status) && WEXITSTATUS (status) == 0;
            }

            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return false;
    }

    void stop()
    {
        if (pid <= 0)
            return;

        ::kill (pid, SIGTERM);

        if (!waitForExit (5000) && pid > 0)
        {
            ::kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }

private:
    pid_t pid = -1;
};

// Output of a short command, or nothing when it failed.
juce::String outputOf (const juce::StringArray& arguments)
{
    juce::ChildProcess process;

    if (!process.start (arguments))
        return {};

    // A JACK tool can block while its server is busy: such a call counts as failed.
    if (!process.waitForProcessToFinish (5000))
    {
        process.kill();
        return {};
    }

    auto text = process.readAllProcessOutput();
    return process.getExitCode() == 0 ? text : juce::String();
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return false;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? wav.createWriterFor (stream.get(), hostRate, 2, 32, {}, 0) : nullptr);

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->numChannels < 2)
        return {};

    juce::AudioBuffer<float> audio (2, (int)reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// First sample of either channel above the threshold, or -1.
int onsetOf (const juce::AudioBuffer<float>& audio, float threshold)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (std::abs (audio.getSample (0, i)) > threshold || std::abs (audio.getSample (1, i)) > threshold)
            return i;

    return -1;
}

// The plug-in's own state property out of the framework's LV2 host state (a Turtle document).
juce::String pluginStateProperty (const juce::MemoryBlock& hostState)
{
    const auto text = hostState.toString();
    return text.fromFirstOccurrenceOf ("StateString>", false, false)
        .fromFirstOccurrenceOf ("\"", false, false)
        .upToFirstOccurrenceOf ("\"", false, false);
}

// A jalv state folder carrying the plug-in's state property as the framework's LV2 client stores it.
void writeJalvState (const juce::File& folder, const juce::String& property)
{
    folder.createDirectory();
    const juce::String uri (SORV_LV2_URI);
    folder.getChildFile ("manifest.ttl")
        .replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                          "<state.ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <" +
                          uri + "> ;\n\trdfs:seeAlso <state.ttl> .\n");
    folder.getChildFile ("state.ttl")
        .replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                          "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <" +
                          uri +
                          "> ;\n"
                          "\tstate:state [\n\t\t<" +
                          uri + ":StateString> \"" + property + "\"\n\t] .\n");
}

struct JackSession
{
    JackSession (const juce::File& folderToUse) : folder (folderToUse)
    {
        setenv ("JACK_DEFAULT_SERVER", server.toRawUTF8(), 1);
        setenv ("JACK_NO_START_SERVER", "1", 1);
        setenv ("LV2_PATH", juce::File (SORV_LV2_DIR).getFullPathName().toRawUTF8(), 1);
        setenv ("JACK_PLAY_CONNECT_TO", (client + ":audio_in_%d").toRawUTF8(), 1);
        jackd = std::make_unique<Program> (juce::StringArray{"jackd", "-n", server, "--no-realtime", "-d", "dummy",
                                                             "-r", "48000", "-p", juce::String (hostBlock)},
                                           folder.getChildFile ("jackd.log"));
        running =
            jackd->started() && waitFor ([] { return outputOf ({"jack_lsp"}).contains ("system:playback_1"); }, 10000);
    }

    ~JackSession() { jackd.reset(); }

    // jalv with the plug-in (and a state folder, when given) turns the input file into the recording. The impulse
    // is rendered while jalv runs: a take that ready() refuses is played again until one passes or a minute has
    // gone, and the last take is returned.
    juce::AudioBuffer<float> record (const juce::File& input, double seconds, const juce::File& stateFolder,
                                     const std::function<bool (const juce::AudioBuffer<float>&)>& ready)
    {
        juce::StringArray jalvArguments{"jalv", "-i", "-x", "-n", client};

        if (stateFolder != juce::File())
            jalvArguments.addArray ({"-l", stateFolder.getFullPathName()});

        jalvArguments.add (SORV_LV2_URI);
        Program jalv (jalvArguments, folder.getChildFile ("jalv.log"));
        EXPECT_TRUE (jalv.started());

        if (!waitFor ([this] { return outputOf ({"jack_lsp"}).contains (client + ":audio_out_2"); }, 20000))
        {
            ADD_FAILURE() << "jalv did not come up: " << folder.getChildFile ("jalv.log").loadFileAsString();
            return {};
        }

        const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        auto take = recordTake (input, seconds);

        while (!ready (take) && juce::Time::getMillisecondCounterHiRes() < giveUpAt && !::testing::Test::HasFailure())
            take = recordTake (input, seconds);

        jalv.stop();
        return take;
    }

    juce::AudioBuffer<float> recordTake (const juce::File& input, double seconds)
    {
        const auto recording = folder.getChildFile ("recording.wav");
        recording.deleteFile();
        Program recorder (
            {"jack-record", "-p", client + ":audio_out_%d", "-t", juce::String (seconds), recording.getFullPathName()},
            folder.getChildFile ("jack-record.log"));
        EXPECT_TRUE (waitFor ([this] { return outputOf ({"jack_lsp", "-c"}).contains ("jack-record"); }, 20000));

        // A busy machine runs the dummy driver's cycles late: the programs are given the time it takes while
        // frames keep coming in.
        Program player ({"jack-play", input.getFullPathName()}, folder.getChildFile ("jack-play.log"));
        EXPECT_TRUE (whileRecording (player, recording)) << folder.getChildFile ("jack-play.log").loadFileAsString();
        EXPECT_TRUE (whileRecording (recorder, recording))
            << folder.getChildFile ("jack-record.log").loadFileAsString();
        return readWav (recording);
    }

    // Waits for the program to end as long as the recording grows (or has not begun) within ten seconds; true when
    // it ended with status 0.
    static bool whileRecording (Program& program, const juce::File& recording)
    {
        juce::int64 size = -1;

        for (;;)
        {
            if (program.waitForExit (10000))
                return true;

            if (!program.running() || recording.getSize() == size)
                return false;

            size = recording.getSize();
        }
    }

    const juce::String server = "sorv-test-" + juce::String (getpid());
    const juce::String client = "sorv" + juce::String (getpid());
    juce::File folder;
    std::unique_ptr<Program> jackd;
    bool running = false;
};
} // namespace

TEST (PluginHosting, Lv2InJalvPlaysTheFactoryImpulseAndRestoresAState)
{
    for (const auto* program : {"jackd", "jalv", "jack-play", "jack-record", "jack_lsp"})
        if (findProgram (program) == juce::File())
            GTEST_SKIP() << program << " is not installed: JACK cannot start here";

    ASSERT_TRUE (installFactoryLibrary());
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sorv-jalv", "");
    folder.createDirectory();

    // 0.5 s of noise after 0.5 s of silence, then 2 s for the reverberation.
    const auto input = testSignal (0.5, 0.5, 3.0);
    const auto inputFile = folder.getChildFile ("input.wav");
    ASSERT_TRUE (writeFloatWav (inputFile, input));

    // A state with a much lower output than the default preset's, saved by an in-process instance, which
    // also renders the reference.
    juce::LV2PluginFormat format;
    format.searchPathsForPlugins (juce::FileSearchPath (SORV_LV2_DIR), true, false);
    auto reference = loadPrepared (format, SORV_LV2_URI);
    ASSERT_NE (reference, nullptr);
    auto* output = parameterNamed (*reference, "Output");
    ASSERT_NE (output, nullptr);
    output->setValueNotifyingHost (0.55f); // about 20 dB down
    renderHosted (*reference, testSignal (0.0, 0.0, 0.1));

    juce::MemoryBlock state;
    reference->getStateInformation (state);
    const auto property = pluginStateProperty (state);
    ASSERT_GT (property.length(), 100) << state.toString();
    writeJalvState (folder.getChildFile ("state"), property);
    folder.getChildFile ("host-state.ttl").replaceWithData (state.getData(), state.getSize());
    settle (*reference);
    const auto expected = renderHosted (*reference, input);
    reference.reset();

    JackSession jack (folder);

    if (!jack.running)
    {
        GTEST_SKIP() << "JACK could not start with the dummy driver: "
                     << folder.getChildFile ("jackd.log").loadFileAsString();
    }

    // A take counts once the noise is heard and rings on after it stopped: the impulse has been rendered.
    const auto convolved = [] (const juce::AudioBuffer<float>& recording)
    {
        const int onset = onsetOf (recording, 1.0e-3f);
        return recording.getNumSamples() > (int)(3.0 * hostRate) && onset >= 0 &&
               rmsOf (recording, onset, (int)(0.5 * hostRate)) > 1.0e-3 &&
               rmsOf (recording, onset + (int)(0.55 * hostRate), (int)(0.3 * hostRate)) > 1.0e-4;
    };
    const auto plain = jack.record (inputFile, 3.5, {}, convolved);
    const auto restored = jack.record (inputFile, 3.5, folder.getChildFile ("state"), convolved);
    ASSERT_GT (plain.getNumSamples(), (int)(3.0 * hostRate));
    ASSERT_GT (restored.getNumSamples(), (int)(3.0 * hostRate));
    EXPECT_TRUE (allFinite (plain));
    EXPECT_TRUE (allFinite (restored));

    // Aligned at the onset of the noise: heard while it plays, and ringing on after it stopped.
    const int expectedOnset = onsetOf (expected, 1.0e-3f);
    ASSERT_GE (expectedOnset, 0);

    for (const auto* recording : {&plain, &restored})
    {
        const int onset = onsetOf (*recording, 1.0e-3f);
        ASSERT_GE (onset, 0) << "the recording is silent";
        EXPECT_GT (rmsOf (*recording, onset, (int)(0.5 * hostRate)), 1.0e-3);
        EXPECT_GT (rmsOf (*recording, onset + (int)(0.55 * hostRate), (int)(0.3 * hostRate)), 1.0e-4)
            << "no reverberation after the input stopped";
    }

    // The restored state is what plays: its level matches the in-process render of the same state and
    // lies well below the default preset's.
    const auto levelDb = [] (const juce::AudioBuffer<float>& audio)
    {
        const int onset = onsetOf (audio, 1.0e-3f);
        return juce::Decibels::gainToDecibels (rmsOf (audio, onset, (int)(1.5 * hostRate)));
    };

    std::cout << "levels: default " << levelDb (plain) << " dB, restored " << levelDb (restored) << " dB, in-process "
              << levelDb (expected) << " dB\n";
    EXPECT_NEAR (levelDb (restored), levelDb (expected), 1.5);
    EXPECT_LT (levelDb (restored), levelDb (plain) - 6.0);

    if (!HasFailure())
        folder.deleteRecursively();
}

//==============================================================================
// The editor as a plug-in validator exercises it.

namespace
{
void pumpMessages (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// Runs the message loop until the condition holds or five seconds have passed: a loaded machine delivers
// the plug-in's replies late.
template <typename Condition>
void pumpUntil (Condition&& done)
{
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (!done() && juce::Time::getMillisecondCounter() < end)
        pumpMessages (10);
}

// JUCE 7's X11 embedding answers each resize event of the hosted window with a call that holds the embedding
// by a plain pointer. Before an editor goes, every such call must have run: the server is asked to finish what
// it was sent (on a connection of our own, which the server answers after the requests already sent), the
// events are read, and a marker posted last is waited for, twice, so that calls posted while the first marker
// waited have run too.
void settleEmbeddedWindows()
{
    using OpenDisplay = void* (*)(const char*);
    using Sync = int (*) (void*, int);
    static void* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
    static void* display = nullptr;

    if (library != nullptr && display == nullptr)
        if (auto open = reinterpret_cast<OpenDisplay> (dlsym (library, "XOpenDisplay")))
            display = open (nullptr);

    if (display != nullptr)
        if (auto sync = reinterpret_cast<Sync> (dlsym (library, "XSync")))
            sync (display, 0);

    pumpMessages (20);

    for (int marker = 0; marker < 2; ++marker)
    {
        auto reached = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([reached] { *reached = true; });
        pumpUntil ([&] { return reached->load(); });
    }
}

// What a plug-in validator does with the editor: open it in a window, resize it to both limits, close it,
// twenty times while audio runs; save and restore the state with the editor open; and release the
// instance right after closing its editor, in the same turn of the message loop.
void checkEditor (std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    ignoreX11Errors();
    ASSERT_TRUE (instance->hasEditor());
    instance->prepareToPlay (48000.0, 512);

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    auto* processor = instance.get();
    std::thread audio (
        [processor, &running, &blocks]
        {
            juce::AudioBuffer<float> buffer (
                juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), 512);
            juce::MidiBuffer midi;
            juce::Random random (3);

            while (running)
            {
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        buffer.setSample (ch, i, random.nextFloat() * 0.2f - 0.1f);

                processor->processBlock (buffer, midi);
                ++blocks;
                juce::Thread::sleep (2);
            }
        });

    for (int round = 0; round < 20; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (10);
        EXPECT_GT (editor->getWidth(), 0);

        for (const auto& [w, h] : {std::pair{497, 367}, std::pair{1988, 1470}, std::pair{994, 735}})
        {
            editor->setSize (w, h);
            pumpMessages (10);
        }

        if (round == 0)
        {
            // State saved and restored with the editor open comes back byte for byte, also after a change.
            juce::MemoryBlock saved, again;
            instance->getStateInformation (saved);
            auto* gain = instance->getParameters()[2];
            const float before = gain->getValue();
            gain->setValueNotifyingHost (before < 0.5f ? 0.9f : 0.1f);
            // An LV2 host hands a parameter change to the plug-in with the next audio block; the restore
            // must come after it, or the late change would override the restored value.
            const int changedAt = blocks;
            pumpUntil ([&] { return blocks >= changedAt + 2; });
            pumpMessages (20);
            instance->setStateInformation (saved.getData(), (int)saved.getSize());
            pumpUntil ([&] { return std::abs (gain->getValue() - before) <= 1.0e-6f; });
            EXPECT_NEAR (gain->getValue(), before, 1.0e-6f);
            instance->getStateInformation (again);
            EXPECT_TRUE (saved == again);
        }

        pumpMessages (100);
        settleEmbeddedWindows();
        editor.reset();
        pumpMessages (5);
    }

    // Closed and released in one turn, audio still running until the release.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);
    pumpMessages (50);
    settleEmbeddedWindows();
    editor.reset();
    running = false;
    audio.join();
    instance->releaseResources();
    instance.reset();
    pumpMessages (50);
}
} // namespace

TEST (PluginHosting, Vst3EditorOpensResizesClosesAndKeepsState)
{
    juce::VST3PluginFormat format;
    auto instance = load (format, juce::File (SORV_VST3_PATH).getFullPathName());
    ASSERT_NE (instance, nullptr);
    checkEditor (instance);
}

TEST (PluginHosting, Lv2EditorOpensResizesClosesAndKeepsState)
{
    juce::LV2PluginFormat format;
    const juce::File folder (SORV_LV2_DIR);
    format.searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), true, false);
    auto instance = load (format, SORV_LV2_URI);
    ASSERT_NE (instance, nullptr);
    checkEditor (instance);
}

//==============================================================================
// The built Standalone as a user meets it: on an X server of the test's own (the keyboard focus belongs to a
// display, and tests run side by side), driven by real pointer and key events through its real popup menus,
// which are windows of their own; what it shows is read back from the screen, what it saves from the disk.
#include "core/Paths.h"
#include "ui/components/QueuedWindowEvents.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{
using Clock = std::chrono::steady_clock;

// Polls condition every 25 ms until it holds or seconds have passed.
template <typename Condition>
bool within (double seconds, Condition condition)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds ((int)(seconds * 1000.0));

    while (!condition())
    {
        if (Clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (25));
    }

    return true;
}

constexpr int editorWidth = 994, editorHeight = 735;

// Two looks at the same pixels show the same picture: a repaint of part of the window may round an edge
// pixel or two differently from the first painting, while a menu, a veil or a focus ring changes hundreds.
bool samePicture (const std::vector<juce::uint32>& a, const std::vector<juce::uint32>& b)
{
    if (a.size() != b.size())
        return false;

    int changed = 0;

    for (size_t i = 0; i < a.size(); ++i)
        for (int shift : {0, 8, 16})
            if (std::abs ((int)((a[i] >> shift) & 0xff) - (int)((b[i] >> shift) & 0xff)) > 12)
            {
                ++changed;
                break;
            }

    return changed <= 16;
}

// The editor in a program of its own (the Standalone, or jalv.gtk3 on a JACK server of its own with the dummy
// driver), with or without a window manager (openbox).
class EditorOnItsOwnDisplay
{
public:
    enum class Host
    {
        standalone,
        jalv
    };

    EditorOnItsOwnDisplay (Host hostToRun, bool windowManager) : host (hostToRun)
    {
        // In the test's own home: other programs may run this test at the same time.
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        const auto log = home.getChildFile ("xvfb.log");
        log.deleteFile();
        // The server writes its display number once it listens.
        server = std::make_unique<Program> (
            juce::StringArray{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, log);

        // The number is a line of its own among the server's messages.
        juce::String number;
        const auto numberWritten = [&]
        {
            for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
                if (line.trim().isNotEmpty() && line.trim().containsOnly ("0123456789"))
                    number = line.trim();

            return number.isNotEmpty();
        };

        if (!server->started() || !within (10.0, numberWritten))
            return;

        const auto name = ":" + number;
        // A window listed a moment ago may be gone when it is asked about (the programs make and drop windows of
        // their own): such a request fails quietly instead of ending the process.
        ignoreX11Errors();
        display = XOpenDisplay (name.toRawUTF8());

        if (display == nullptr)
            return;

        setenv ("DISPLAY", name.toRawUTF8(), 1);

        if (windowManager)
        {
            manager = std::make_unique<Program> (juce::StringArray{"openbox"}, home.getChildFile ("openbox.log"));

            // A manager announces itself on the root window once it manages it.
            const auto managed = [this]
            {
                const auto check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", False);
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, left = 0;
                unsigned char* data = nullptr;
                const bool found =
                    XGetWindowProperty (display, DefaultRootWindow (display), check, 0, 1, False, AnyPropertyType,
                                        &type, &format, &items, &left, &data) == Success &&
                    items > 0;

                if (data != nullptr)
                    XFree (data);

                return found;
            };

            if (!manager->started() || !within (10.0, managed))
                return;
        }

        if (host == Host::standalone)
        {
            program = std::make_unique<Program> (juce::StringArray{SORV_STANDALONE_PATH},
                                                 home.getChildFile ("standalone.log"));
            within (20.0, [&] { return (window = findWindow ("Sorv")) != 0; });
            waitForTheManager (windowManager);
            return;
        }

        jack = std::make_unique<JackSession> (home);

        if (!jack->running)
            return;

        program = std::make_unique<Program> (
            juce::StringArray{"jalv.gtk3", "--jack-name", jack->client, "--no-menu", SORV_LV2_URI},
            home.getChildFile ("jalv.log"));
        // The plug-in's own window inside jalv's is the editor's size.
        within (20.0, [&] { return (window = findWindowSized (editorWidth, editorHeight)) != 0; });
        waitForTheManager (windowManager);
    }

    ~EditorOnItsOwnDisplay()
    {
        program.reset();
        jack.reset();
        manager.reset();

        if (display != nullptr)
            XCloseDisplay (display);

        server.reset();
    }

    bool running() const { return window != 0; }

    // The window manager has taken the window on once it makes it the active one, and jalv once GTK has answered it
    // by giving the keyboard to a window of its own inside its top level (the manager focuses the top level itself
    // first). Until then the manager may keep a click on the window for itself.
    void waitForTheManager (bool windowManager)
    {
        if (!windowManager || window == 0)
            return;

        const auto settled = [this]
        {
            const auto active = activeWindow();

            if (active == 0 || (active != window && !isAncestor (active, window)))
                return false;

            if (host != Host::jalv)
                return true;

            ::Window focused = 0;
            int revert = 0;
            XGetInputFocus (display, &focused, &revert);
            return focused != active && isAncestor (active, focused);
        };

        if (!within (10.0, settled))
            window = 0;
    }

    // The window the manager has made the active one.
    ::Window activeWindow() const
    {
        const auto property = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        ::Window active = 0;

        if (XGetWindowProperty (display, DefaultRootWindow (display), property, 0, 1, False, XA_WINDOW, &type, &format,
                                &items, &left, &data) == Success &&
            items > 0 && format == 32)
            active = (::Window) * reinterpret_cast<unsigned long*> (data);

        if (data != nullptr)
            XFree (data);

        return active;
    }

    // Whether ancestor holds w, at any depth.
    bool isAncestor (::Window ancestor, ::Window w) const
    {
        while (w != 0)
        {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            if (XQueryTree (display, w, &root, &parent, &children, &count) == 0)
                return false;

            if (children != nullptr)
                XFree (children);

            if (parent == ancestor)
                return true;

            w = parent == root ? 0 : parent;
        }

        return false;
    }

    // The last viewable window, depth first, that the condition accepts.
    template <typename Condition>
    ::Window findWindowWhere (::Window parent, Condition&& condition) const
    {
        ::Window root = 0, parentOfParent = 0, *children = nullptr;
        unsigned int count = 0;
        ::Window found = 0;

        if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) == 0)
            return 0;

        for (unsigned int i = count; i-- > 0 && found == 0;)
        {
            XWindowAttributes attributes;

            if (XGetWindowAttributes (display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
                continue;

            found = findWindowWhere (children[i], condition);

            if (found == 0 && condition (children[i], attributes))
                found = children[i];
        }

        if (children != nullptr)
            XFree (children);

        return found;
    }

    // Windows by name, wherever a window manager put them: the Standalone's window, or "menu" for the editor's open
    // popup menus.
    ::Window findWindow (const char* name) const
    {
        return findWindowWhere (DefaultRootWindow (display),
                                [&] (::Window w, const XWindowAttributes&)
                                {
                                    XTextProperty title;
                                    bool matches = false;

                                    // The framework names its windows in UTF-8, which XFetchName does not read.
                                    if (XGetWMName (display, w, &title) != 0 && title.value != nullptr)
                                    {
                                        matches = std::strcmp (reinterpret_cast<const char*> (title.value), name) == 0;
                                        XFree (title.value);
                                    }

                                    return matches;
                                });
    }

    ::Window findWindowSized (int width, int height) const
    {
        return findWindowWhere (DefaultRootWindow (display), [&] (::Window, const XWindowAttributes& attributes)
                                { return attributes.width == width && attributes.height == height; });
    }

    // A window's place on the screen.
    juce::Rectangle<int> boundsOf (::Window w) const
    {
        XWindowAttributes attributes;
        int x = 0, y = 0;
        ::Window child = 0;

        if (w == 0 || XGetWindowAttributes (display, w, &attributes) == 0 ||
            XTranslateCoordinates (display, w, DefaultRootWindow (display), 0, 0, &x, &y, &child) == 0)
            return {};

        return {x, y, attributes.width, attributes.height};
    }

    // The editor: inside the Standalone's window centred, above the window's 4 px bottom border; in jalv the
    // plug-in's own window.
    juce::Rectangle<int> editor() const
    {
        const auto w = boundsOf (window);

        if (host == Host::jalv)
            return w;

        return {w.getX() + (w.getWidth() - editorWidth) / 2, w.getBottom() - 4 - editorHeight, editorWidth,
                editorHeight};
    }

    juce::Point<int> at (int x, int y) const { return editor().getPosition() + juce::Point<int> (x, y); }

    // The screen's pixels in an area.
    std::vector<juce::uint32> pixels (juce::Rectangle<int> area) const
    {
        std::vector<juce::uint32> result;
        auto* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                 (unsigned int)area.getWidth(), (unsigned int)area.getHeight(), AllPlanes, ZPixmap);

        if (image == nullptr)
            return result;

        result.reserve ((size_t)area.getWidth() * (size_t)area.getHeight());

        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                result.push_back ((juce::uint32)XGetPixel (image, x, y) & 0xffffffu);

        XDestroyImage (image);
        return result;
    }

    // The pixels of an area (the editor's by default) once two looks a moment apart agree.
    std::vector<juce::uint32> settled (juce::Rectangle<int> area = {}) const
    {
        if (area.isEmpty())
            area = editor();

        std::vector<juce::uint32> last = pixels (area), now;
        within (5.0,
                [&]
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (150));
                    now = pixels (area);
                    std::swap (now, last);
                    return samePicture (now, last);
                });
        return last;
    }

    void moveTo (juce::Point<int> p) const
    {
        XTestFakeMotionEvent (display, -1, p.x, p.y, CurrentTime);
        XFlush (display);
        std::this_thread::sleep_for (std::chrono::milliseconds (60));
    }

    void click (juce::Point<int> p, int holdMs = 30) const
    {
        moveTo (p);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XFlush (display);
        std::this_thread::sleep_for (std::chrono::milliseconds (holdMs));
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XFlush (display);
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
    }

    // A key with modifiers (ShiftMask, ControlMask) held.
    void key (KeySym symbol, unsigned int modifiers = 0) const
    {
        const auto code = XKeysymToKeycode (display, symbol);
        const std::pair<unsigned int, KeySym> held[] = {{ShiftMask, XK_Shift_L}, {ControlMask, XK_Control_L}};

        for (const auto& [mask, modifier] : held)
            if ((modifiers & mask) != 0)
                XTestFakeKeyEvent (display, XKeysymToKeycode (display, modifier), True, CurrentTime);

        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);

        for (const auto& [mask, modifier] : held)
            if ((modifiers & mask) != 0)
                XTestFakeKeyEvent (display, XKeysymToKeycode (display, modifier), False, CurrentTime);

        XFlush (display);
        std::this_thread::sleep_for (std::chrono::milliseconds (40));
    }

    void type (const juce::String& text) const
    {
        for (auto c : text)
        {
            const char ascii[2] = {(char)juce::CharacterFunctions::toLowerCase (c), 0};
            const auto symbol = c == ' ' ? XK_space : c == '/' ? XK_slash : XStringToKeysym (ascii);
            key (symbol, juce::CharacterFunctions::isUpperCase (c) ? ShiftMask : 0u);
        }
    }

    // Opens a menu with a click and clicks the item y pixels below the menu window's top or, given subItemY, the
    // item that far below the top of the sub-menu that item opens; what went wrong, if anything.
    juce::String chooseFromMenu (juce::Point<int> opener, int itemY, int subItemY = -1) const
    {
        return chooseFromMenuAt (
            opener, [itemY] (int) { return itemY; }, subItemY);
    }

    // Opens a drop-down's list with a click and clicks its item at index, of count items of equal height.
    juce::String chooseFromList (juce::Point<int> opener, int index, int count) const
    {
        // Inside the list window's 2 px border.
        return chooseFromMenuAt (opener, [=] (int height) { return 2 + (height - 4) * (2 * index + 1) / (2 * count); });
    }

    juce::String chooseFromMenuAt (juce::Point<int> opener, const std::function<int (int)>& itemYForHeight,
                                   int subItemY = -1) const
    {
        click (opener);
        ::Window menu = 0;

        if (!within (3.0, [&] { return (menu = findWindow ("menu")) != 0; }))
        {
            keepScreen ("no-menu");
            return "no menu opened";
        }

        // A menu takes a release as a choice only a quarter of a second after it opened, on the item that the
        // pointer highlighted before.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        const auto bounds = boundsOf (menu);
        juce::Point<int> item (bounds.getX() + bounds.getWidth() / 2,
                               bounds.getY() + itemYForHeight (bounds.getHeight()));
        moveTo (item);

        if (subItemY >= 0)
        {
            ::Window sub = 0;

            if (!within (3.0, [&] { return (sub = findWindow ("menu")) != menu && sub != 0; }))
            {
                keepScreen ("no-sub-menu");
                return "no sub-menu opened";
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            const auto subBounds = boundsOf (sub);
            // Across into the sub-menu at the same height, then to its item.
            moveTo ({subBounds.getX() + 10, item.y});
            item = {subBounds.getX() + subBounds.getWidth() / 2, subBounds.getY() + subItemY};
            moveTo (item);
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (100));

        // The menu watches the button twenty times a second besides its events; a busy machine may let it miss a
        // short click, which the user would then repeat.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            click (item, 120);

            if (within (1.5, [&] { return findWindow ("menu") == 0; }))
                return {};
        }

        keepScreen ("menu-open");
        return "the menu stayed open";
    }

    // The screen as a picture in the folder SORV_TEST_SCREENS names, when it names one: what a failed step saw.
    void keepScreen (const juce::String& name) const
    {
        const auto folder = juce::SystemStats::getEnvironmentVariable ("SORV_TEST_SCREENS", {});

        if (folder.isEmpty())
            return;

        const juce::Rectangle<int> screen (0, 0, DisplayWidth (display, 0), DisplayHeight (display, 0));
        const auto shown = pixels (screen);
        juce::Image image (juce::Image::RGB, screen.getWidth(), screen.getHeight(), false);

        for (int y = 0; y < screen.getHeight(); ++y)
            for (int x = 0; x < screen.getWidth(); ++x)
                image.setPixelAt (x, y, juce::Colour (0xff000000 | shown[(size_t)(y * screen.getWidth() + x)]));

        const auto file = juce::File (folder).getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat().writeImageToStream (image, stream);
    }

    // Away from every control, so no tooltip shows.
    void parkPointer() const { moveTo ({2, 2}); }

    // The moment a user looks at what opened before typing into it: the framework reports a drop-down's choice
    // through its message queue, which a loaded machine may serve after the first keys.
    void glance() const { std::this_thread::sleep_for (std::chrono::milliseconds (300)); }

private:
    Host host;
    std::unique_ptr<Program> server, manager, program;
    std::unique_ptr<JackSession> jack;
    Display* display = nullptr;
    ::Window window = 0;
};

// Where the editor's controls lie at its design size.
const juce::Point<int> mainMenuButton{17, 16}, presetName{497, 16}, impulseName{497, 132};
const juce::Point<int> inputFader{45, 434}, lushKnob{477, 497}, chainMix{721, 355}, outputLink{834, 366};
const juce::Rectangle<int> reverbType{157, 513, 188, 26};
constexpr int reverbTypes = 7;
const juce::Point<int> categoryArrow{582, 322}, nameField{497, 372}, saveButton{497, 407};
// Item centres below a menu window's top: 20 px rows, 30 px section headers, a 2 px border.
constexpr int mainMenuHideTooltips = 12, mainMenuAbout = 92, presetMenuSave = 42, presetMenuTextures = 202,
              secondSubMenuItem = 32, firstComboItem = 11;

// What a user does with the editor, with real pointer and key events; each step checks what the screen shows
// or what reached the disk.
void driveTheEditor (EditorOnItsOwnDisplay& app)
{
    const auto presets = paths::userPresetFolder();
    presets.deleteRecursively();
    // A failed look keeps the screen it saw.
    const auto seen = [&app] (bool ok, const char* what)
    {
        if (!ok)
            app.keepScreen (what);

        return ok;
    };

    {
        SCOPED_TRACE ("Return after a click on a fader or a knob changes nothing");
        // The fader first: its click in a fresh window found the preset bar's buttons.
        const struct
        {
            const char* name;
            juce::Point<int> at;
        } controls[]{
            {"the input fader", inputFader}, {"a knob of the page", lushKnob}, {"the chain's MIX knob", chainMix}};

        for (const auto& control : controls)
        {
            SCOPED_TRACE (control.name);
            app.click (app.at (control.at.x, control.at.y));
            app.parkPointer();
            const auto clicked = app.settled();
            app.key (XK_Return);
            EXPECT_FALSE (within (1.0, [&] { return !samePicture (app.pixels (app.editor()), clicked); }))
                << "Return changed what the editor shows";
        }
    }

    {
        SCOPED_TRACE ("Down after a drop-down's item chosen with the mouse shows the next item");
        app.click (app.at (outputLink.x, outputLink.y));
        const auto box = reverbType + app.editor().getPosition();
        const auto opener = box.getCentre();
        // The third type as the mouse chooses it, then the second and Down.
        ASSERT_EQ (juce::String(), app.chooseFromList (opener, 2, reverbTypes));
        app.parkPointer();
        const auto third = app.settled (box);
        ASSERT_EQ (juce::String(), app.chooseFromList (opener, 1, reverbTypes));
        app.parkPointer();
        ASSERT_FALSE (samePicture (app.settled (box), third));
        app.key (XK_Down);
        EXPECT_TRUE (seen (within (3.0, [&] { return samePicture (app.pixels (box), third); }), "look-down"));
        // An empty spot of the logo band: the pointer takes over from the keyboard, and the focus outline goes.
        app.click (app.at (editorWidth / 2, 60));
    }

    {
        SCOPED_TRACE ("a chosen item leaves nothing of its menu on the editor");
        app.parkPointer();
        const auto before = app.settled();
        // The pointer rests where it chose, as a user's does: no event from the window system follows.
        ASSERT_EQ (juce::String(),
                   app.chooseFromMenu (app.at (mainMenuButton.x, mainMenuButton.y), mainMenuHideTooltips));
        EXPECT_TRUE (seen (within (3.0, [&] { return samePicture (app.pixels (app.editor()), before); }), "look-1"));
    }

    {
        SCOPED_TRACE ("preset name, Save, a typed name and Return save the preset");
        ASSERT_EQ (juce::String(), app.chooseFromMenu (app.at (presetName.x, presetName.y), presetMenuSave));
        app.glance();
        app.type ("Typed Name");
        app.key (XK_Return);
        EXPECT_TRUE (
            seen (within (3.0, [&] { return presets.getChildFile ("Typed Name.kwfx").existsAsFile(); }), "look-2"));
        app.key (XK_Escape);
    }

    {
        SCOPED_TRACE ("a new category typed after \"Add New...\" is the preset's folder");
        ASSERT_EQ (juce::String(), app.chooseFromMenu (app.at (presetName.x, presetName.y), presetMenuSave));
        // Without user folders the category list holds only "Add New...".
        ASSERT_EQ (juce::String(), app.chooseFromMenu (app.at (categoryArrow.x, categoryArrow.y), firstComboItem));
        app.glance();
        app.type ("Pads/Soft");
        app.click (app.at (nameField.x, nameField.y));
        app.key (XK_a, ControlMask);
        app.type ("Warm");
        app.click (app.at (saveButton.x, saveButton.y));
        EXPECT_TRUE (
            seen (within (3.0, [&] { return presets.getChildFile ("PadsSoft/Warm.kwfx").existsAsFile(); }), "look-3"));
        app.key (XK_Escape);
    }

    {
        SCOPED_TRACE ("About, then Escape closes it");
        app.parkPointer();
        const auto before = app.settled();
        ASSERT_EQ (juce::String(), app.chooseFromMenu (app.at (mainMenuButton.x, mainMenuButton.y), mainMenuAbout));
        app.parkPointer();
        ASSERT_TRUE (seen (within (3.0, [&] { return !samePicture (app.pixels (app.editor()), before); }), "look-4"))
            << "no about screen";
        app.key (XK_Escape);
        EXPECT_TRUE (seen (within (3.0, [&] { return samePicture (app.pixels (app.editor()), before); }), "look-5"));
        app.click (app.at (editorWidth / 2, 60)); // an empty spot of the logo band: a click closes it anyway
    }

    {
        SCOPED_TRACE ("the browser's keys after the preset menu");
        const auto strip = juce::Rectangle<int> (100, 323, 794, 120) + app.editor().getPosition();
        const auto name = juce::Rectangle<int> (300, 120, 394, 25) + app.editor().getPosition();
        // Another factory preset: "Creative Textures", its second preset.
        ASSERT_EQ (juce::String(),
                   app.chooseFromMenu (app.at (presetName.x, presetName.y), presetMenuTextures, secondSubMenuItem));
        app.parkPointer();
        const auto chain = app.settled (strip);
        const auto loaded = app.settled (name);
        // A tap, as a touchpad gives: released before the window system has told the window it has the focus.
        app.click (app.at (impulseName.x, impulseName.y), 0);
        app.parkPointer();
        ASSERT_TRUE (seen (within (3.0, [&] { return !samePicture (app.pixels (strip), chain); }), "look-6"))
            << "no browser";
        app.key (XK_Down);
        app.key (XK_Return);
        EXPECT_TRUE (seen (within (3.0, [&] { return !samePicture (app.pixels (name), loaded); }), "look-7"))
            << "Down and Return loaded nothing";
        app.key (XK_Escape);
        EXPECT_TRUE (seen (within (3.0, [&] { return samePicture (app.pixels (strip), chain); }), "look-8"))
            << "Escape left the browser open";
    }
}
} // namespace

TEST (StandaloneWindow, MenuItemsHandTheKeyboardToWhatTheyOpenAndLeaveNoTrace)
{
    ASSERT_TRUE (installFactoryLibrary());
    EditorOnItsOwnDisplay app (EditorOnItsOwnDisplay::Host::standalone, false);
    ASSERT_TRUE (app.running()) << "no Standalone window on its own X server";
    driveTheEditor (app);
}

// A window manager moves the window system's focus on every click; the keys still go where the user pointed.
TEST (StandaloneWindow, UnderAWindowManagerKeysGoWhereTheUserPointed)
{
    if (findProgram ("openbox") == juce::File())
        GTEST_SKIP() << "openbox is not installed";

    ASSERT_TRUE (installFactoryLibrary());
    EditorOnItsOwnDisplay app (EditorOnItsOwnDisplay::Host::standalone, true);
    ASSERT_TRUE (app.running()) << "no Standalone window under openbox on its own X server";
    driveTheEditor (app);
}

// The editor embedded in a host's window under a window manager: the host's outer window gets the window system's
// focus on every click, and the editor takes it for its own window.
TEST (PluginHosting, Lv2InJalvUnderAWindowManagerKeysGoWhereTheUserPointed)
{
    for (const auto* program : {"openbox", "jackd", "jalv.gtk3", "jack_lsp"})
        if (findProgram (program) == juce::File())
            GTEST_SKIP() << program << " is not installed";

    ASSERT_TRUE (installFactoryLibrary());
    EditorOnItsOwnDisplay app (EditorOnItsOwnDisplay::Host::jalv, true);
    ASSERT_TRUE (app.running()) << "no editor in jalv.gtk3 under openbox on its own X server";
    driveTheEditor (app);
}

namespace
{
struct ClickCounter : juce::Component
{
    void mouseDown (const juce::MouseEvent&) override { ++downs; }
    void mouseUp (const juce::MouseEvent&) override { ++ups; }

    int downs = 0, ups = 0;
};
} // namespace

// Xlib reads the events that arrive while it waits for a reply into a queue of its own, and the framework reads its
// connection only when the socket has data: a click read that way (the last input of a gesture, nothing after it)
// still reaches the window.
TEST (WindowEvents, AClickThatXlibQueuedReachesTheWindowWithNothingAfterIt)
{
    const juce::SharedResourcePointer<QueuedWindowEvents> queuedWindowEvents;
    ignoreX11Errors();
    ClickCounter window;
    window.setBounds (100, 100, 200, 100);
    window.addToDesktop (0);
    window.setVisible (true);
    auto* peer = window.getPeer();
    ASSERT_NE (nullptr, peer);
    const auto handle = (::Window)peer->getNativeHandle();

    // Another client sends the click, as the X server would deliver it.
    auto* sender = XOpenDisplay (nullptr);
    ASSERT_NE (nullptr, sender);
    pumpUntil (
        [&]
        {
            XWindowAttributes attributes;
            return XGetWindowAttributes (sender, handle, &attributes) != 0 && attributes.map_state == IsViewable;
        });
    pumpMessages (200);

    const auto click = [&] (int type)
    {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.window = handle;
        event.xbutton.root = DefaultRootWindow (sender);
        event.xbutton.x = 50;
        event.xbutton.y = 50;
        event.xbutton.x_root = 150;
        event.xbutton.y_root = 150;
        event.xbutton.button = Button1;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.same_screen = True;
        XSendEvent (sender, handle, False, NoEventMask, &event);
        // Once the server has sent the event on, a request of the framework's connection reads it into Xlib's queue.
        XSync (sender, False);
        peer->isFocused();
    };

    click (ButtonPress);
    pumpMessages (500);
    EXPECT_EQ (1, window.downs);
    click (ButtonRelease);
    pumpMessages (500);
    EXPECT_EQ (1, window.ups);

    XCloseDisplay (sender);
}

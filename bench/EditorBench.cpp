// Editor costs on the message thread: a display frame with no tick due, a refresh tick with fresh meters and an
// analyser frame (without painting), the state refresh after a load with a 5 s stereo impulse, and a full
// repaint at 994 x 735 and 1988 x 1470. Then the open editor's CPU share over 10 s of its running frames, at 1x
// and 2x, without and with audio (a thread processing blocks in real time): the process's CPU time less the
// audio thread's own and less the processor's worker threads (those running before the editor opens, which run
// as much without it), plus the X server's share where /proc shows it; the figure that counts the workers is
// printed beside it (the editor's share as this bench gave it before). And the floor, an empty window of the same
// size, and what each share adds to it. The shares are measured on the convolution page (without and with audio)
// and on the EQ page, whose spectrum analyser runs on every frame the audio thread publishes (with audio, and with
// silent input as a host with a stopped transport feeds it). Run under xvfb-run. "--share-only" skips the
// per-operation figures; "--seconds N" sets the measuring time; "--scale S", "--audio 0|1|2" (none, a tone with
// noise, silence) and "--page convolution|eq" measure one case; "--no-floor" skips the empty window, "--floor-only"
// measures only it; "--paint-only" measures only the wave animation's frame painted at each scale.

#include "tests/EditorTestAccess.h"
#include "tools/HeadlessDisplay.h"
#include "tools/ScratchHome.h"

#include "BenchSupport.h"
#include "tests/ProcessorTestAccess.h"
#include "ui/editor/PluginEditor.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
struct Figures
{
    double mean = 0.0, median = 0.0, p99 = 0.0, max = 0.0;
};

Figures summarise (std::vector<double> ms)
{
    std::sort (ms.begin(), ms.end());
    Figures f;

    for (auto v : ms)
        f.mean += v;

    f.mean /= (double)ms.size();
    f.median = ms[ms.size() / 2];
    f.p99 = ms[std::min (ms.size() - 1, (size_t)std::ceil (0.99 * (double)ms.size()) - 1)];
    f.max = ms.back();
    return f;
}

template <typename Setup, typename Work>
Figures measure (int runs, Setup setup, Work work)
{
    std::vector<double> ms;
    ms.reserve ((size_t)runs);

    for (int i = 0; i < runs; ++i)
    {
        setup (i);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        work();
        ms.push_back (juce::Time::getMillisecondCounterHiRes() - start);
    }

    return summarise (ms);
}

void print (const char* what, const Figures& f, double target, const char* targetOf)
{
    const double value = std::string (targetOf) == "mean" ? f.mean : std::string (targetOf) == "p99" ? f.p99 : f.median;
    std::printf ("%-44s mean %8.4f ms  median %8.4f  p99 %8.4f  max %8.4f", what, f.mean, f.median, f.p99, f.max);

    if (target > 0.0)
        std::printf ("   %s/target %.3f (target %.2f ms)", targetOf, value / target, target);

    std::printf ("\n");
}

void fillFrames (AmbrelAudioProcessor& p, juce::Random& random)
{
    for (int i = 0; i < SorvProcessorTestAccess::analyserSize; ++i)
    {
        p.analyserFramePre[i] = random.nextFloat() * 2.0f - 1.0f;
        p.analyserFramePost[i] = 0.5f * p.analyserFramePre[i];
    }

    std::fill (p.analyserFramePre + SorvProcessorTestAccess::analyserSize,
               p.analyserFramePre + 2 * SorvProcessorTestAccess::analyserSize, 0.0f);
    std::fill (p.analyserFramePost + SorvProcessorTestAccess::analyserSize,
               p.analyserFramePost + 2 * SorvProcessorTestAccess::analyserSize, 0.0f);
    p.analyserFrameReady.store (true, std::memory_order_release);
}
// The X server that serves $DISPLAY: an Xvfb (or X) process whose arguments hold the display name.
int findXServer()
{
    const char* display = std::getenv ("DISPLAY");

    if (display == nullptr)
        return -1;

    const std::string name (display);

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();

        if (pid <= 0)
            continue;

        std::ifstream in ((entry.getFullPathName() + "/cmdline").toStdString(), std::ios::binary);
        std::string all ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        std::stringstream split (all);

        for (std::string arg; std::getline (split, arg, '\0');)
            args.push_back (arg);

        if (args.empty() || (juce::String (args[0]).fromLastOccurrenceOf ("/", false, false) != "Xvfb" &&
                             juce::String (args[0]).fromLastOccurrenceOf ("/", false, false) != "Xorg"))
            continue;

        if (std::find (args.begin(), args.end(), name) != args.end())
            return pid;
    }

    return -1;
}

// utime + stime of a process (or one of its threads) in seconds, or a negative value when it cannot be read.
double processCpuSecondsOf (int pid, int tid = 0)
{
    if (pid <= 0)
        return -1.0;

    std::ifstream in ("/proc/" + std::to_string (pid) + (tid > 0 ? "/task/" + std::to_string (tid) : "") + "/stat");
    std::string stat ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind (')');

    if (close == std::string::npos)
        return -1.0;

    std::istringstream fields (stat.substr (close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;

    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stoull (field);
        else if (i == 15)
            stime = std::stoull (field);
    }

    return (double)(utime + stime) / (double)sysconf (_SC_CLK_TCK);
}

} // namespace

namespace juce
{
// The framework's own wait for the next message, as an application's message loop runs it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Runs the message loop for the given time, blocking between messages as an application's loop does
// (runDispatchLoopUntil polls with 1 ms sleeps, which would cost more than the editor itself).
void runMessageLoopFor (double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

// Runs the message loop until the condition holds, at most for the given time.
template <typename Condition>
void runMessageLoopUntil (Condition condition, double maxSeconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * maxSeconds;

    while (!condition() && juce::Time::getMillisecondCounterHiRes() < end)
        runMessageLoopFor (0.1);
}

using ThreadTimes = std::map<int, std::pair<std::string, double>>;

// CPU seconds of each thread of this process, by thread id, with its name (run time in nanoseconds from
// schedstat, finer than the clock ticks of stat).
ThreadTimes threadTimes()
{
    ThreadTimes times;

    for (const auto& entry : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto tid = entry.getFileName().getIntValue();
        const auto name = entry.getChildFile ("comm").loadFileAsString().trim().toStdString();
        const auto schedstat = entry.getChildFile ("schedstat").loadFileAsString();
        times[tid] = {name, schedstat.isNotEmpty() ? 1.0e-9 * (double)schedstat.getLargeIntValue()
                                                   : processCpuSecondsOf (getpid(), tid)};
    }

    return times;
}

// CPU seconds the given threads used between the two readings.
double cpuOfThreads (const ThreadTimes& threads0, const ThreadTimes& threads1, const std::set<int>& tids)
{
    double used = 0.0;

    for (const auto& [tid, thread] : threads1)
        if (tids.count (tid) != 0)
        {
            const auto before = threads0.find (tid);
            used += thread.second - (before != threads0.end() ? before->second.second : 0.0);
        }

    return used;
}

// The threads that took more than 0.2 % of a core between the two readings; those of the given set marked as
// the processor's workers.
void printThreads (const ThreadTimes& threads0, const ThreadTimes& threads1, double wall,
                   const std::set<int>& workers = {})
{
    for (const auto& [tid, thread] : threads1)
    {
        const auto before = threads0.find (tid);
        const auto used = thread.second - (before != threads0.end() ? before->second.second : 0.0);

        if (used / wall > 0.002)
            std::printf ("    thread %-16s %5.2f %%%s\n", thread.first.c_str(), 100.0 * used / wall,
                         workers.count (tid) != 0 ? "  (processor worker, not counted)" : "");
    }

    std::fflush (stdout);
}

enum class Input
{
    none,
    tone,
    silence
};

const char* inputName (Input input)
{
    return input == Input::none ? "no audio" : input == Input::tone ? "audio" : "silence";
}

// Blocks of 512 samples at 48 kHz in real time: a tone with noise at about -12 dBFS, or silence. Keeps its own
// CPU time.
class RealTimeAudio
{
public:
    explicit RealTimeAudio (AmbrelAudioProcessor& processorToUse, bool silentInput = false)
        : processor (processorToUse), silent (silentInput)
    {
        thread = std::thread ([this] { run(); });
    }

    ~RealTimeAudio()
    {
        running = false;
        thread.join();
    }

    double cpuSeconds() const { return cpu.load(); }

private:
    void run()
    {
        const int block = 512;
        const int channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, block);
        juce::MidiBuffer midi;
        juce::Random random (5);
        double phase = 0.0;
        const auto start = benchsupport::threadCpuSeconds();
        auto next = std::chrono::steady_clock::now();

        while (running)
        {
            for (int i = 0; i < block; ++i)
            {
                const auto v =
                    silent ? 0.0f : 0.2f * (float)std::sin (phase) + 0.05f * (random.nextFloat() * 2.0f - 1.0f);
                phase += juce::MathConstants<double>::twoPi * 220.0 / 48000.0;

                for (int ch = 0; ch < juce::jmin (2, channels); ++ch)
                    buffer.setSample (ch, i, v);
            }

            for (int ch = 2; ch < channels; ++ch)
                buffer.clear (ch, 0, block);

            processor.processBlock (buffer, midi);
            cpu = benchsupport::threadCpuSeconds() - start;
            next += std::chrono::microseconds (block * 1000000 / 48000);
            std::this_thread::sleep_until (next);
        }
    }

    AmbrelAudioProcessor& processor;
    const bool silent;
    std::atomic<bool> running{true};
    std::atomic<double> cpu{0.0};
    std::thread thread;
};

// The editor's share of a core while its timer runs for the given time.
double measureShare (AmbrelAudioProcessorEditor& editor, AmbrelAudioProcessor& processor, float scale, Input input,
                     EffectType page, double seconds, int xServer, const std::set<int>& workers)
{
    editor.setSize (juce::roundToInt (994.0f * scale), juce::roundToInt (735.0f * scale));
    SorvEditorTestAccess::chainEditor (editor).selectedIndex = (int)page;
    editor.linkSelected();
    std::unique_ptr<RealTimeAudio> player;
    const bool audio = input == Input::tone;

    if (input != Input::none)
        player = std::make_unique<RealTimeAudio> (processor, input == Input::silence);

    editor.setFramesRunning (true);
    // Settle: the first frames after a resize or the start of audio paint everything, and a change of input
    // takes a while to scroll through the wave animation (the impulse's or its rendered segment's length).
    // Without audio the editor settles once it idles and the animation rests; with audio it never rests. Silent
    // input keeps the analyser's frames coming, which may keep the editor from idling: it waits a while only.
    const auto& animation = SorvEditorTestAccess::waveformDisplay (editor).animation;
    const auto settleStart = juce::Time::getMillisecondCounterHiRes();
    runMessageLoopFor (1.5);

    if (audio)
        runMessageLoopFor (juce::jlimit (
            0.0, 30.0, (double)animation.getWidth() / (50.0 * juce::jmax (0.1, (double)animation.speed))));
    else
        runMessageLoopUntil (
            [&] { return SorvEditorTestAccess::idling (editor) && animation.silentColumns >= animation.getWidth(); },
            input == Input::none ? 120.0 : 15.0);

    const auto settled = (juce::Time::getMillisecondCounterHiRes() - settleStart) / 1000.0;

    const auto wall0 = juce::Time::getMillisecondCounterHiRes();
    const auto cpu0 = benchsupport::processCpuSeconds();
    const auto audio0 = player != nullptr ? player->cpuSeconds() : 0.0;
    const auto x0 = processCpuSecondsOf (xServer);
    const auto threads0 = threadTimes();

    runMessageLoopFor (seconds);

    const auto wall = (juce::Time::getMillisecondCounterHiRes() - wall0) / 1000.0;
    const auto audioCpu = player != nullptr ? player->cpuSeconds() - audio0 : 0.0;
    const auto editorCpu = benchsupport::processCpuSeconds() - cpu0 - audioCpu;
    const auto x1 = processCpuSecondsOf (xServer);
    const auto xCpu = x0 >= 0.0 && x1 >= 0.0 ? x1 - x0 : -1.0;
    const auto threads1 = threadTimes();
    const auto workersCpu = cpuOfThreads (threads0, threads1, workers);

    const auto interval = editor.frameIntervalMs();
    editor.setFramesRunning (false);
    player.reset();

    // What the processor reports once its input is silent, as a host's stopped transport leaves it.
    if (audio)
    {
        juce::AudioBuffer<float> silence (
            juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;

        for (int i = 0; i < 48000 * 2 / 512; ++i)
        {
            silence.clear();
            processor.processBlock (silence, midi);
        }
    }

    const auto withWorkers = 100.0 * (editorCpu + juce::jmax (0.0, xCpu)) / wall;
    const auto share = withWorkers - 100.0 * workersCpu / wall;
    const auto target = audio ? 5.0 : 2.0;
    std::printf ("editor open %.0fx, %-11s %-8s CPU %6.2f %% of a core (editor %5.2f %%, X server %s)", (double)scale,
                 page == EffectType::eq ? "EQ page" : "conv. page", inputName (input), share,
                 100.0 * (editorCpu - workersCpu) / wall,
                 xCpu >= 0.0 ? juce::String (100.0 * xCpu / wall, 2).toRawUTF8() : "not readable");

    std::printf ("   tick every %.0f ms, settled after %.1f s%s", interval, settled,
                 !audio && !(SorvEditorTestAccess::idling (editor) && animation.silentColumns >= animation.getWidth())
                     ? " (not at rest)"
                     : "");
    SorvEditorTestAccess::chainEditor (editor).selectedIndex = (int)EffectType::convolution;
    editor.linkSelected();

    if (audio)
        std::printf ("   wave %d x %d, %.1f columns a tick", animation.getWidth(), animation.getHeight(),
                     (double)animation.speed);

    if (scale == 1.0f)
        std::printf ("   share/target %.2f (target %.0f %%)", share / target, target);

    std::printf ("   [not counted: audio thread %.2f %%, processor workers %.2f %%; with the workers %.2f %%]",
                 100.0 * audioCpu / wall, 100.0 * workersCpu / wall, withWorkers);
    std::printf ("\n");

    printThreads (threads0, threads1, wall, workers);
    return share;
}
// What an empty window of the editor's size costs on this display: the framework's own repaint timer and the
// X server, with nothing to draw.
double measureFloor (float scale, double seconds, int xServer)
{
    struct Empty : public juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    } window;

    window.setOpaque (true);
    window.setSize (juce::roundToInt (994.0f * scale), juce::roundToInt (735.0f * scale));
    window.addToDesktop (0);
    window.setVisible (true);
    runMessageLoopFor (1.0);

    const auto wall0 = juce::Time::getMillisecondCounterHiRes();
    const auto cpu0 = benchsupport::processCpuSeconds();
    const auto x0 = processCpuSecondsOf (xServer);
    const auto threads0 = threadTimes();
    runMessageLoopFor (seconds);
    const auto wall = (juce::Time::getMillisecondCounterHiRes() - wall0) / 1000.0;
    const auto cpu = benchsupport::processCpuSeconds() - cpu0;
    const auto x1 = processCpuSecondsOf (xServer);
    const auto threads1 = threadTimes();
    const auto xCpu = x0 >= 0.0 && x1 >= 0.0 ? x1 - x0 : 0.0;
    std::printf ("empty window %.0fx      CPU %6.2f %% of a core (process %5.2f %%, X server %5.2f %%)\n",
                 (double)scale, 100.0 * (cpu + xCpu) / wall, 100.0 * cpu / wall, 100.0 * xCpu / wall);
    printThreads (threads0, threads1, wall);
    return 100.0 * (cpu + xCpu) / wall;
}
} // namespace

int main (int argc, char** argv)
{
    bool shareOnly = false, floor = true, floorOnly = false, paintOnly = false;
    double seconds = 10.0;
    std::vector<float> scales{1.0f, 2.0f};
    std::vector<Input> inputs{Input::none, Input::tone};
    std::vector<Input> eqInputs{Input::silence, Input::tone};
    bool convolutionPage = true, eqPage = true;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--share-only") == 0)
            shareOnly = true;
        else if (std::strcmp (argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max (1.0, std::atof (argv[++i]));
        else if (std::strcmp (argv[i], "--scale") == 0 && i + 1 < argc)
            scales = {juce::jlimit (0.5f, 2.0f, (float)std::atof (argv[++i]))};
        else if (std::strcmp (argv[i], "--audio") == 0 && i + 1 < argc)
            inputs = eqInputs = {(Input)juce::jlimit (0, 2, std::atoi (argv[++i]))};
        else if (std::strcmp (argv[i], "--page") == 0 && i + 1 < argc)
        {
            eqPage = std::strcmp (argv[++i], "eq") == 0;
            convolutionPage = !eqPage;
        }
        else if (std::strcmp (argv[i], "--no-floor") == 0)
            floor = false;
        else if (std::strcmp (argv[i], "--paint-only") == 0)
            paintOnly = shareOnly = true, convolutionPage = eqPage = false, floor = false;
        else if (std::strcmp (argv[i], "--floor-only") == 0)
            shareOnly = floorOnly = true;
    }

    ScratchHome home;
    ignoreX11Errors();
    juce::ScopedJuceInitialiser_GUI juce;

    AmbrelAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // A 5 s stereo impulse file.
    const auto file = juce::File::createTempFile (".wav");
    {
        juce::AudioBuffer<float> impulse (2, 5 * 48000);
        juce::Random random (2);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < impulse.getNumSamples(); ++i)
                impulse.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-1.2f * (float)i / 48000.0f));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples());
    }
    auto impulseFile = file;
    processor.loadImpulseFile (impulseFile, true);

    // The processor's worker threads: those running once it has processed audio for a while, before the editor
    // opens (other than the message thread and the framework's timer thread, which drive the editor). They run
    // as much with the editor closed, so the editor's share leaves them out.
    std::set<int> workers;
    {
        const RealTimeAudio warmUp (processor);
        runMessageLoopFor (1.0);
    }

    for (const auto& [tid, thread] : threadTimes())
        if (tid != (int)getpid() && thread.first != "JUCE Timer")
            workers.insert (tid);

    std::unique_ptr<AmbrelAudioProcessorEditor> editor (
        dynamic_cast<AmbrelAudioProcessorEditor*> (processor.createEditor()));
    editor->setFramesRunning (false);
    editor->addToDesktop (0);
    editor->setTopLeftPosition (64, 64);
    editor->setVisible (true);
    // The pointer rests outside the editor, as while the user works in another window.
    juce::Desktop::setMousePosition ({8, 8});
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    editor->refreshTick();

    juce::Random random (9);
    auto& p = processor;

    if (!shareOnly || paintOnly)
    {
        // One animation frame as the window paints it: the wave animation scrolls on (5 columns, as with a 5 s
        // impulse at 60 frames a second), and its area of the editor is painted into a cleared image of the
        // window's format, clipped as the window clips it.
        for (const float scale : scales)
        {
            editor->setSize (juce::roundToInt (994.0f * scale), juce::roundToInt (735.0f * scale));
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            auto& animation = SorvEditorTestAccess::waveformDisplay (*editor).animation;
            animation.speed = 5.0f;
            const auto area = editor->getLocalArea (&animation, animation.getLocalBounds());
            juce::Image window (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
            const auto cpu0 = benchsupport::threadCpuSeconds();
            const auto frame = measure (
                600, [&] (int i) { animation.setLevel (0.2f + 0.6f * (float)((i * 37) % 100) / 100.0f); },
                [&]
                {
                    window.clear (area);
                    juce::Graphics g (window);
                    g.reduceClipRegion (area);
                    editor->paintEntireComponent (g, true);
                });
            const auto cpuMs = 1000.0 * (benchsupport::threadCpuSeconds() - cpu0) / 600.0;
            const auto label = "wave animation frame " + std::to_string ((int)scale) + "x, its area painted";
            print (label.c_str(), frame, 0.0, "median");
            // Unlike the wall times above, this does not count time the thread waited for a core.
            std::printf ("    CPU per frame %.4f ms (with the scroll)\n", cpuMs);
        }
    }

    if (!shareOnly)
    {

        double frameMs = 1.0e6;
        const auto light = measure (
            2000, [&] (int) { SorvEditorTestAccess::lastFrameMs (*editor) = (frameMs += 1000.0); },
            [&] { editor->frameCallback (frameMs + 1.0); });
        print ("display frame, no tick due", light, 0.0, "mean");

        // With the EQ page shown, so that the analyser frame is transformed and drawn.
        SorvEditorTestAccess::chainEditor (*editor).selectedIndex = (int)EffectType::eq;
        editor->linkSelected();
        const auto heavy = measure (
            2000,
            [&] (int i)
            {
                const float level = 0.2f + 0.7f * (float)((i * 37) % 100) / 100.0f;
                p.inputPeakLeft = level;
                p.inputPeakRight = level * 0.9f;
                p.outputPeakLeft = level * 0.8f;
                p.outputPeakRight = level * 0.7f;
                p.gateInputPeak = level;
                p.gateOutputPeak = level * 0.5f;
                p.gateMinGain = 0.5f;
                p.compInputPeak = level;
                p.compOutputPeak = level * 0.6f;
                p.compMinGain = 0.7f;
                p.convInputLevel = level;
                fillFrames (p, random);
            },
            [&] { editor->refreshTick(); });
        print ("refresh tick, fresh meters + analyser frame", heavy, 0.3, "mean");
        print ("refresh tick, fresh meters + analyser frame", heavy, 1.0, "p99");
        SorvEditorTestAccess::chainEditor (*editor).selectedIndex = (int)EffectType::convolution;
        editor->linkSelected();

        // Every run sees the impulse as new, so the waveform picture and the spectrogram are made again.
        const auto refresh = measure (
            20,
            [&] (int)
            {
                SorvEditorTestAccess::lastAnalysedPath (*editor) = {};
                SorvEditorTestAccess::lastAnalysedLength (*editor) = 0;
                SorvEditorTestAccess::waveformDisplay (*editor).lastWaveformPath = {};
                SorvEditorTestAccess::waveformDisplay (*editor).lastWaveformLength = 0;
                p.stateChanged = true;
            },
            [&] { editor->refreshTick(); });
        print ("state refresh, 5 s stereo impulse", refresh, 60.0, "median");

        for (const auto& [width, height, target] : {std::tuple{994, 735, 12.0}, std::tuple{1988, 1470, 0.0}})
        {
            editor->setSize (width, height);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            const auto paint = measure (
                30, [] (int) {},
                [&]
                {
                    juce::Image image (juce::Image::ARGB, width, height, true);
                    juce::Graphics g (image);
                    editor->paintEntireComponent (g, true);
                });
            const auto label = "full repaint " + std::to_string (width) + " x " + std::to_string (height);
            print (label.c_str(), paint, target, "median");
        }
    }

    const auto xServer = findXServer();

    struct Share
    {
        float scale;
        EffectType page;
        Input input;
        double share;
    };
    std::vector<Share> shares;

    for (const float scale : floorOnly ? std::vector<float>{} : scales)
    {
        for (const auto input : convolutionPage ? inputs : std::vector<Input>{})
            shares.push_back (
                {scale, EffectType::convolution, input,
                 measureShare (*editor, processor, scale, input, EffectType::convolution, seconds, xServer, workers)});

        for (const auto input : eqPage ? eqInputs : std::vector<Input>{})
            shares.push_back (
                {scale, EffectType::eq, input,
                 measureShare (*editor, processor, scale, input, EffectType::eq, seconds, xServer, workers)});
    }

    if (floor)
    {
        // Without the editor: its window, tooltip window and their timers go.
        editor.reset();

        for (const float scale : scales)
        {
            const auto empty = measureFloor (scale, seconds, xServer);

            // What the editor adds to any window of the framework on this display. The floor is mostly the
            // window's repaint timer, which runs at the display's refresh rate (100 Hz where none is reported),
            // and swings with the machine's cost of waking a thread.
            for (const auto& row : shares)
            {
                if (row.scale != scale)
                    continue;

                std::printf ("  above the empty window %.0fx, %-11s %-8s %6.2f %% of a core", (double)scale,
                             row.page == EffectType::eq ? "EQ page" : "conv. page", inputName (row.input),
                             row.share - empty);

                if (scale == 1.0f)
                {
                    const auto target = row.input == Input::tone ? 5.0 : 2.0;
                    std::printf ("   share/target %.2f (target %.0f %%)", (row.share - empty) / target, target);
                }

                std::printf ("\n");
            }
        }
    }

    editor.reset();
    processor.releaseResources();
    file.deleteFile();
    return 0;
}

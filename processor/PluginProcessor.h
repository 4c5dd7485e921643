#pragma once

#include "../core/ConvolutionSettings.h"
#include "../core/EffectOrder.h"
#include "../core/ParameterReferences.h"
#include "../core/Paths.h"
#include "../core/SettingsFile.h"
#include "../core/SharedTables.h"
#include "../dsp/BlockDelayLine.h"
#include "../dsp/Diffuser.h"
#include "../dsp/EQModule.h"
#include "../dsp/HighQualityClipper.h"
#include "../dsp/ImpulseResponseLoader.h"
#include "../dsp/MovementModule.h"
#include "../dsp/NoiseGatePlus.h"
#include "../dsp/PitchShiftDelay.h"
#include "../dsp/PlannerSafeFft.h"
#include "../dsp/ROVUConvolution.h"
#include "../dsp/ResoKiller.h"
#include "../dsp/SimpleToneEffect.h"
#include "../dsp/Smoothing.h"
#include "../dsp/ThraskCompressor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

// Turns a parameter change into a call of its group's action.
class ParameterListener : public juce::AudioProcessorValueTreeState::Listener
{
public:
    ~ParameterListener() override = default;

    void parameterChanged (const juce::String&, float) override
    {
        if (callback)
            callback();
    }

    std::function<void()> callback;
};

class AmbrelAudioProcessor : public juce::AudioProcessor
{
public:
    using ParameterReferences = ::ParameterReferences;
    using ConvolutionSettings = ::ConvolutionSettings;

    AmbrelAudioProcessor();
    ~AmbrelAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    // The host's bypass: the processed signal fades to dry, then the input passes through.
    using juce::AudioProcessor::processBlockBypassed;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Group updates: each clears its own flag, then applies its whole group.
    void updateMainParameters();
    void updateGateParameters();
    void updateCompParameters();
    void updateDelayParameters();
    void updateConvFXParameters();
    void updateOutputParameters();
    void updateEqParameters();

    // Impulse pipeline: the file loader (message thread) and the offline stretcher thread.
    class StretcherThread;
    void loadImpulseFile (juce::File& file, bool isNewChoice);

    // Preset files (".kwfx"). loadPreset ignores missing, foreign and malformed files;
    // savePreset writes only into an existing file and tells whether it did.
    void loadPreset (const juce::File& file);
    bool savePreset (const juce::File& file);

    // Asks for a chain order (made valid first); the audio thread takes it over, and a state saved before
    // then already stores it.
    void requestChainOrder (const int* order) noexcept;

    // The editor's reads of what writers change under a lock or atomically. editorSnapshot copies the
    // impulse and preset names (a host may restore state on any thread); readImpulse calls
    // use (impulseBuffer, its sample rate) while it holds the buffer's lock.
    struct EditorSnapshot
    {
        juce::String impulseFilePath;
        juce::File lastPreset;
        bool wasLastPresetFactory = true;
    };
    EditorSnapshot editorSnapshot() const;

    template <typename Use>
    decltype (auto) readImpulse (Use&& use)
    {
        const std::lock_guard<std::mutex> lock (impulseBufferLock);
        return use (std::as_const (impulseBuffer), impulseSampleRate);
    }

    // The segment length of the last impulse render in seconds; 0 before the first.
    float renderedSegmentLength() const noexcept { return renderedSegmentSeconds.load(); }

    //==============================================================================
    // Data members in construction order.
private:
    juce::AudioProcessorValueTreeState::ParameterLayout parameterLayout;
    static constexpr int analyserSize = 2048;

    // One settings object for all instances in a process; each change is written at once.
    struct SharedSettings
    {
        SettingsFile file{paths::settingsFile()};
    };
    juce::SharedResourcePointer<SharedSettings> sharedSettings;

public:
    // The editor's view of the processor, all in this block: meters, analyser frames, chain order and solo,
    // the impulse and preset names, and the values the editor writes. Everything after it is private.

    // Meters: written by the audio thread, read (and reset on request) by the editor.
    std::atomic<bool> meterResetRequested{true};
    std::atomic<float> inputPeakLeft{0.0f}, inputPeakRight{0.0f};
    std::atomic<float> outputPeakLeft{0.0f}, outputPeakRight{0.0f};
    std::atomic<float> gateMinGain{1.0f}, gateInputPeak{0.0f}, gateOutputPeak{0.0f};
    std::atomic<float> compMinGain{1.0f}, compInputPeak{0.0f}, compOutputPeak{0.0f};
    std::atomic<float> convInputLevel{0.0f};

    ConvolutionSettings convolutionSettings;
    std::atomic<bool> convFXDirty{false};
    std::atomic<bool> reprocessImpulse{false};

    // Convolution-section amounts written by the editor.
    std::atomic<float> convDiffusionAmt{0.0f};
    std::atomic<float> resoDampAmount{0.0f};
    std::atomic<float> convLushAmount{0.0f};
    std::atomic<float> convStereoWidth{1.0f};
    std::atomic<float> convStereoWidthLow{1.0f};
    std::atomic<float> convGain{0.0f};

    ResoKiller resoKiller;

    // Analyser exchange: the audio thread fills the frames while the flag is down.
    float analyserFramePre[2 * analyserSize]{};
    float analyserFramePost[2 * analyserSize]{};
    std::atomic<bool> analyserFrameReady{false};
    PlannerSafeFft analyserFFT{11};
    juce::dsp::WindowingFunction<float> analyserWindow{(size_t)analyserSize,
                                                       juce::dsp::WindowingFunction<float>::blackmanHarris, true};
    float analyserSpectrumPre[analyserSize / 2]{};
    float analyserSpectrumPost[analyserSize / 2]{};

    // Editor exchange.
    std::atomic<int> reverbImpulseIndex{0};
    std::atomic<bool> effectOrderChanged{false};
    std::atomic<int> effectOrder[numEffectTypes]{0, 1, 2, 3, 4, 5, 6};
    std::atomic<float> uiSizeRatio{1.0f};
    std::atomic<bool> stateChanged{false};
    std::atomic<float> preparedSampleRate{48000.0f};
    ParameterReferences parameterReferences{parameterLayout};
    SettingsFile& settingsFile{sharedSettings->file};
    std::atomic<int> soloIndex{-1};
    juce::String impulseFilePath;
    std::atomic<bool> impulseFileFound{false};
    juce::AudioBuffer<float> impulseBuffer;
    std::atomic<float> hostBpm{120.0f};
    juce::File lastPreset{paths::defaultPresetFile()};
    bool wasLastPresetFactory = true;

private:
    EQModule eqModule;
    float eqEffectiveAmount = 0.0f;
    bool eqActive = false;

    // The analyser's accumulation before a frame is published.
    float analyserAccumPre[analyserSize]{};
    float analyserAccumPost[analyserSize]{};

    int analyserWriteIndex = 0;
    int analyserUnreadSamples = 0; // audio thread: since a frame was published and not yet taken

    int uiPage = 0;

    bool hostIsPlaying = false;
    bool hostPositionChanged = false;
    double hostPpqPosition = 0.0;

    juce::AudioProcessorValueTreeState valueTreeState{*this, nullptr, "Parameters", std::move (parameterLayout)};

    std::atomic<bool> allDirty{true};
    std::atomic<bool> mainDirty{false};
    ParameterListener mainListener;
    std::atomic<bool> gateDirty{false};
    ParameterListener gateListener;
    std::atomic<bool> compDirty{false};
    ParameterListener compListener;
    std::atomic<bool> delayDirty{false};
    ParameterListener delayListener;
    ParameterListener convFXListener;
    std::atomic<bool> outputDirty{false};
    ParameterListener outputListener;
    std::atomic<bool> eqDirty{false};
    ParameterListener eqListener;

    std::atomic<int> activeEffectOrder[numEffectTypes]{0, 1, 2, 3, 4, 5, 6};

    // The active order as one word (three bits a slot), so a reader on another thread never sees
    // half of a change; written together with activeEffectOrder by publishActiveOrder.
    std::atomic<juce::uint32> activeOrderWord{packOrder (effectorder::defaultOrder)};
    // The order last requested, as one word: what a state stores.
    std::atomic<juce::uint32> requestedOrderWord{packOrder (effectorder::defaultOrder)};

    int activeSoloIndex = -1;

    // Chain fades (audio thread): each slot's weight in the chain (1 heard, 0 left out), the order
    // waiting for its moving slots to fade out (the others run on meanwhile), a fading slot's input, and
    // the processed signal's weight against the dry one (On/Off, host bypass).
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> slotWeights[numEffectTypes]{1.0f, 1.0f, 1.0f, 1.0f,
                                                                                              1.0f, 1.0f, 1.0f};
    int waitingOrder[numEffectTypes]{0, 1, 2, 3, 4, 5, 6};
    bool orderWaiting = false;
    juce::uint32 movingSlots = 0; // one bit per slot that fades out and back in for the waiting order
    juce::AudioBuffer<float> slotInput{2, 4800};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> processedWeight{1.0f};
    juce::AudioBuffer<float> memoryInputWeightBuffer{1, 4800};
    juce::uint32 restedSlots = 0; // one bit per slot left out of the chain (a solo) and not yet fully back
    bool chainRested = false;     // the processed signal stood at rest (On/Off, the host's bypass)

    // Order crossfade (audio thread), for a new order whose heavy slots (convolution, delay, mix) keep
    // their sequence: stretch by stretch between them, the old order's light modules run on the primaries
    // and the new order's on their twins, merged before the next heavy slot as the new one's weight glides
    // from 0 to 1. The twins of every stretch still to fade run unheard on its input meanwhile, from a
    // warm-up before the first fade on, so their filters and detectors have settled when they are heard.
    // The twins are prepared and configured like the primaries; those that ran take over when the last
    // stretch has faded.
    struct LightTwins
    {
        EQModule eq;
        juce::dsp::NoiseGatePlus gate;
        bool gateActive = false;
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gateMix{1.0f};
        ThraskCompressor comp;
        bool compActive = false;
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> weights[numEffectTypes];
    };
    LightTwins twins;
    juce::AudioBuffer<float> twinBuffer{2, 4800};
    juce::AudioBuffer<float> orderFadeWeights{1, 4800};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> orderFade{0.0f};
    int fadingInOrder[numEffectTypes]{0, 1, 2, 3, 4, 5, 6};
    bool orderCrossfading = false;
    juce::uint32 twinsRan = 0;       // one bit per light slot that ran on its twin
    juce::uint32 fadingSegments = 0; // one bit per stretch between heavy slots that differs in the new order
    juce::uint32 fadedSegments = 0;  // the stretches that already run the new order
    int orderFadeSegment = 0;        // the stretch fading now
    int orderWarmUpRemaining = 0;    // samples the twins still run unheard before the first stretch fades
    bool fadeBackward = false;       // the stretches fade from the output end

    juce::AudioFormatManager formatManager;

    std::mutex impulseBufferLock; // held while impulseBuffer is swapped or a render copies it
    // Serialises preparation (host thread) with impulse loading (message thread); never taken by the
    // audio or stretcher thread.
    std::mutex preparationLock;
    float impulseSampleRate = 48000.0f; // the rate impulseBuffer was converted to

    ROVUConvolver mainConvolver;

    // How far the main convolver is heard: 1 while its impulse file is found, 0 once it has gone missing;
    // convolverBypass keeps the unconvolved signal for the crossfade between them.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> convolverPresence{0.0f};
    juce::AudioBuffer<float> convolverBypass{2, 4800};
    bool sectionSounded = false; // the section was heard in the last block it was processed
    // A convolver nobody hears is fed this many blocks of silence per block, so that its memory of
    // earlier input has gone soon after, whenever it is heard again.
    static constexpr int silenceBlocksPerBlock = 4;
    int mainConvolverSilenceRemaining = 0;           // audio thread: silence still to feed while the section is away
    unsigned mainConvolverLoadsSeen = 0;             // audio thread: the engine's load count at the last check
    std::atomic<float> renderedSegmentSeconds{0.0f}; // the last render's segment length, for the editor

    std::unique_ptr<StretcherThread> stretcherThread;
    int halfSecondSamples = 24000;
    int stretchCheckCounter = 0;

    int samplesSinceMeterReset = 0; // audio thread: since the editor last asked for a meter reset

    MovementModule movementModule;
    diffusion::DiffuserHalfLengths diffuser;
    // No wet latency is ever set on the mixers, so none has room for one (see globalMixer).
    juce::dsp::DryWetMixer<float> convolutionMixer{0};
    BlockDelayLine preDelayLine{96000};
    // Convolution-section state (audio thread).
    float convEffectiveMix = 0.0f;
    bool convActive = false;
    // What the section takes of its input: from rest it comes in along the mixer's fade, and goes with it.
    InputFade convInputFade;
    bool convSwitchedOff = false;
    bool preDelaySynced = true;
    float preDelayBeats = -1.0f;
    juce::dsp::BallisticsFilter<float> inputLevelFollower;
    float convRunningLevel = 0.0f;

    bool levelFollowerResting = false; // left out while no editor reads the level
    int convFadeRemaining = 0;         // samples the section still runs while its mixer fades to dry

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> convGainSmoothed{2.0f};
    juce::dsp::FirstOrderTPTFilter<float> widthSplitFilter;
    float highWidthTarget = 0.0f, lowWidthTarget = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> highWidthSmoothed{0.0f};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> lowWidthSmoothed{0.0f};
    float highWidthGains[2]{1.0f, 1.0f}; // mid, side
    float lowWidthGains[2]{1.0f, 1.0f};

    bool widthResting = false; // both bands at unity: the split filter was left out

    juce::dsp::NoiseGatePlus gateModule;
    // Gate slot state (audio thread).
    bool gateActive = false;
    bool gateSwitchedOff = false;
    bool gateIdleReported = false;
    int gateKeyMode = 0;
    float gateRateBeats = 0.5f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gateMix{1.0f};
    float gateInputRunningPeak = 0.0f, gateOutputRunningPeak = 0.0f, gateRunningMinGain = 1.0f;
    ThraskCompressor compressorModule;
    // Compressor slot state (audio thread).
    int compKeyMode = 0;
    float compEffectiveMix = 0.0f;
    bool compActive = false;
    bool compSwitchedOff = false;
    bool compIdleReported = false;
    float compInputRunningPeak = 0.0f, compOutputRunningPeak = 0.0f, compRunningMinGain = 1.0f;
    juce::AudioBuffer<float> dryKeyBuffer;

    // What the chain modules read during one block; the pointers are valid only within that block.
    struct BlockSignals
    {
        const float* dryKey = nullptr;      // channel 0 of dryKeyBuffer
        const float* externalKey = nullptr; // side-chain channel 0, else the dry key
        float* const* sideChain = nullptr;  // the host's side-chain channels
        int sideChainChannels = 0;
        float secondsPerBeat = 0.5f;
        int processedChannels = 2; // 2 when the main input or output has two channels
        int numSamples = 0;
        // While the slot running now or the processed signal fades in or out of the chain, the weights
        // a slot with memory (delay lines, convolvers) takes its input by, one per sample; else null.
        const float* memoryInputWeights = nullptr;
    };
    BlockSignals blockSignals;

    PitchShiftDelay delayModule;
    float delayTempoBeats = 0.125f; // beat length of dlyTempoTime
    bool delaySynced = true;
    bool delayActive = false;
    bool delaySwitchedOff = false;
    float delayEffectiveMix = 0.0f;

    int delayFadeRemaining = 0; // samples the slot still runs while its mixer fades the echoes out

    // The wet path never reports a latency, so the mixer has no room for one: it then copies the dry
    // block as it is instead of running a delay line of delay 0 sample by sample.
    juce::dsp::DryWetMixer<float> globalMixer{0};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGainSmoothed{1.0f};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGainSmoothed{1.0f};
    // Output tone stage: shelves (high-pass and low-pass added back with gains) or cut filters. A
    // switch of the stage or of its mode crossfades along the two weights.
    bool outputFxOn = true;
    bool toneOn = true;
    bool toneFilterMode = false;
    float highShelfFrequency = 500.0f;
    float lowShelfFrequency = 1000.0f;
    float toneLowGain = 0.0f, toneHighGain = 0.0f;
    juce::dsp::FirstOrderTPTFilter<float> toneHighPass, toneLowPass; // the cut filters

    juce::dsp::FirstOrderTPTFilter<float> toneShelfHighPass, toneShelfLowPass;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> toneOnWeight{1.0f};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> toneFilterWeight{0.0f}; // 1 = cut filters

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> toneLowGainSmoothed{0.0f};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> toneHighGainSmoothed{0.0f};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> lowCutSmoothed{500.0f};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> highCutSmoothed{1000.0f};
    ROVUConvolver reverbConvolver;
    float reverbMix = 0.0f;
    bool reverbOn = false; // switched on, at any mix: it runs, so that raising the mix fades a tail in
    bool reverbActive = false;
    InputFade reverbInputFade;

    int reverbSilenceRemaining = 0; // samples of silence still to feed after the reverb stopped
    int reverbFadeRemaining = 0;    // samples the reverb still runs while its mixer fades the tail out

    SimpleToneEffect reverbTone;
    juce::dsp::DryWetMixer<float> reverbMixer{0};
    // The reverb the audio thread last loaded; -1 (written by any thread) asks for a reload.
    std::atomic<int> loadedReverbIndex{-1};
    HighQualityClipper outputClipper;
    bool masterEnabled = true;
    float globalMix = 1.0f; // the mix point's wet proportion
    std::atomic<bool> preparedToPlay{false};
    juce::AudioBuffer<float> workBuffer{2, 4800};

    juce::File factoryImpulseFolder{paths::factoryImpulseFolder()};

    // Guards lastPreset, factoryImpulseFolder, wasLastPresetFactory and impulseFilePath: a host may restore state on
    // any thread, so writers and editorSnapshot take it.
    mutable std::mutex editorStateLock;
    // A host may restore its state on any thread while the editor loads a preset: one load at a time.
    std::mutex stateLoadLock;

    juce::String pluginID{"Sorv"};
    int pluginVersion = 100;
    // Last member: its destructor waits for a running load before the convolver goes.
    ImpulseResponseLoader reverbLoader;

    friend struct SorvProcessorTestAccess;
    friend struct StateAccess;

    void registerListeners();
    void loadDefaultPreset();

    // Re-applies the groups whose flags are raised; the first thing every block does.
    void refreshDirtyParameters();

    // Audio path frame (processor/AudioCallback.cpp).
    struct ChannelCounts
    {
        int mainInput = 0, sideChain = 0, mainOutput = 0;
    };
    ChannelCounts channelCounts (const juce::AudioBuffer<float>& buffer) const noexcept;
    void passThrough (juce::AudioBuffer<float>& buffer, ChannelCounts counts) noexcept;
    bool dryKeyNeeded() const noexcept;
    bool sideChainNeeded() const noexcept;
    void readPlayHead();
    // Takes the editor's reset request; a second of audio without one means no editor reads the
    // meters, which then rest.
    void resetMeters (int numSamples) noexcept;
    bool editorReadsMeters() const noexcept { return samplesSinceMeterReset < halfSecondSamples * 2; }
    void takeOverChainOrder() noexcept;
    static juce::uint32 packOrder (const int* order) noexcept;
    void publishActiveOrder (const int* order) noexcept;
    // Writes a valid order to effectOrder and requestedOrderWord, without raising effectOrderChanged.
    void recordRequestedOrder (const int* order) noexcept;
    void handOverReverbChoice();
    // The light modules (and their slot state) one chain runs on, with the buffer it processes; the
    // primary lane is the processor's own members and workBuffer, the only one to publish meters.
    struct LightLane
    {
        EQModule& eq;
        juce::dsp::NoiseGatePlus& gate;
        bool& gateActive;
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& gateMix;
        ThraskCompressor& comp;
        bool& compActive;
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>* weights;
        juce::AudioBuffer<float>& buffer;
        bool primary;
    };
    LightLane primaryLane() noexcept;
    LightLane twinLane (juce::AudioBuffer<float>& buffer) noexcept;
    bool startOrderCrossfade (const int* order) noexcept;
    void runOrderCrossfade (int numSamples);
    void endOrderCrossfade() noexcept;
    int nextFadingSegment() const noexcept; // -1 once every stretch has faded
    void runChainSlot (const LightLane& lane, int effect, int numSamples, bool heard);
    void processFadingSlot (const LightLane& lane, int effect, int numSamples);
    bool slotHeard (EffectType type) const noexcept;
    const float* weighMemoryInput (int effect, int numSamples) noexcept;
    void snapChainFades (int steps) noexcept;
    void runBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed);
    void crossfadeWithDry (juce::AudioBuffer<float>& buffer, ChannelCounts counts, int n) noexcept;
    bool soloAllows (EffectType type) const noexcept { return activeSoloIndex == -1 || activeSoloIndex == (int)type; }
    // Collects pre/post mono samples and publishes a frame every 2048 samples while the editor is ready.
    void pushAnalyserSamples (const float* preLeft, const float* preRight, const float* postLeft,
                              const float* postRight, int numSamples) noexcept;

    // Per-module parts of the frame. Slots process `workBuffer` (a light slot its lane's buffer) in place
    // over numSamples and check their own switches; `heard` is false while another module is soloed.
    void startPendingImpulseRender();
    void updateGateKeyRate();
    void updateDelayTempo();
    bool startReverbLoader (int index) noexcept;
    void resetGateMeters() noexcept;
    void resetCompressorMeters() noexcept;
    void processEqSlot (const LightLane& lane, int numSamples);
    void processGateSlot (const LightLane& lane, int numSamples, bool heard);
    void processDelaySlot (int numSamples);
    // What a slot's delay lines and convolvers hold while it cannot be heard: the convolvers run on
    // silence, the rest is cleared when it is let go.
    void keepMemoryFedAtRest (int numSamples) noexcept;
    void letMemoryGo (int effect) noexcept;
    void processCompressorSlot (const LightLane& lane, int numSamples, bool heard);
    void processEqSlot (int numSamples) { processEqSlot (primaryLane(), numSamples); }
    void processGateSlot (int numSamples, bool heard) { processGateSlot (primaryLane(), numSamples, heard); }
    void processCompressorSlot (int numSamples, bool heard)
    {
        processCompressorSlot (primaryLane(), numSamples, heard);
    }
    void processOutputStage (int numSamples, bool heard);
    void processReverb (int numSamples, bool stageRuns);
    void processToneStage (int numSamples, int numProcessedChannels) noexcept;
    void restCutFiltersAtShelfCorners() noexcept;

    // Preparation (processor/Preparation.cpp and each module's file).
    void prepareStretcherThread();
    void convertImpulseToPreparedRate();
    void prepareConvolutionSection (const juce::dsp::ProcessSpec& processSpec);
    void prepareOutputTone (const juce::dsp::ProcessSpec& processSpec);
    void snapConvolutionRamps (int steps);
    void snapOutputToneRamps (int steps);

    // Convolution section (processor/ConvolutionSection.cpp); numProcessedChannels is 1 for a mono host layout.
    void processConvolutionSection (int numSamples, int numProcessedChannels, bool heard) noexcept;
    void followTempoPreDelay() noexcept;
    void preDelayAndFollowLevel (int numSamples, int numProcessedChannels) noexcept;
    void runMainConvolver (int numSamples) noexcept;
    void applySectionGain (int numSamples) noexcept;
    void applyStereoWidth (int numSamples) noexcept;
    void runMainConvolverOnSilence (int numSamples) noexcept;
    void clearSectionMemory() noexcept;
    void applyFreePreDelay() noexcept;

    // Impulse loading (processor/ImpulseFileLoading.cpp). Both swap under impulseBufferLock, which a
    // render holds while it copies its source; swapInImpulseFile returns the length read, or -1 (and
    // changes nothing) for a file it cannot read.
    void swapInImpulse (juce::AudioBuffer<float>& buffer, float rate);
    int swapInImpulseFile (const juce::File& file, float rate);

    // The state document of the current state, without the carrier's own root attributes.
    std::unique_ptr<juce::XmlElement> createStateDocument();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmbrelAudioProcessor)
};

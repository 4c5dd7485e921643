#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

// Offline time stretch and pitch shift of a two-channel impulse with Rubber Band.
//
// The whole pass is one two-channel stretcher over the whole input. The split pass gives the same
// sound in pieces that run side by side: each channel on its own, and an input longer than one piece
// cut in time into pieces, each stretched with a lead of context on both sides, moved by a few milliseconds
// where that lines a tone up with the piece before, and crossfaded at constant power into its neighbours at
// the piece boundaries. The pieces depend only on the input's length, never on the number of workers, so the
// result is the same on every machine.
namespace offline_stretch
{
struct Settings
{
    double sampleRate = 48000.0;
    double timeRatio = 1.0;
    double pitchScale = 1.0;
    int options = 0;
    bool split = true;
    // About this much input per time piece.
    double pieceSeconds = 8.0;
    // An input shorter than one piece but within this range is cut in two, the second piece taking the first
    // one's level. Beyond it the second piece's own level drift would take it further from the whole stretch.
    double halvedFromSeconds = 4.0, halvedToSeconds = 6.5;
    // Input before and after each time piece that is stretched along with it.
    double leadSeconds = 0.5;
    // Threads that work on the pieces, the calling thread included.
    int maxWorkers = 1;
};

// Output samples of the crossfade between two time pieces.
constexpr int crossfadeSamples = 4096;

// Threads a split pass may use here: the processors this process may run on, at most 8.
int availableWorkers();

// Time pieces of an input of the given length.
int numTimePieces (int inputLength, const Settings&);

// Whether an input of the given length is one cut in two pieces that are matched in level.
bool isHalved (int inputLength, const Settings&);

// Stretches the two channels of input into output, pre-sized to round(length x ratio) samples (its
// end is dropped or left silent). Every sample of output is written when the pass finishes, so it
// need not be cleared first. shouldStop is polled between Rubber Band calls on every worker;
// returns false when it stopped the pass.
bool stretch (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, const Settings& settings,
              const std::function<bool()>& shouldStop);
} // namespace offline_stretch

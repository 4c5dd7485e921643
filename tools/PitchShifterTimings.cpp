// Measures the delay pitch shifter's timings at the rates the delay runs at and writes them as the
// source file dsp/PitchShifterTimings.cpp, so that preparing at those rates measures nothing.
// Run it by hand after a change of the measurement or of the Rubber Band version:
//   SorvPitchShifterTimings dsp/PitchShifterTimings.cpp
#include "../dsp/RubberBandPitchShifter.h"

#include <cstdio>
#include <fstream>
#include <iostream>

namespace
{
// The stretchers' rates: host rates from 8 to 384 kHz after the delay's oversampling, halved from
// 88.2 kHz up, and not halved up to 192 kHz for the shifts that stay at the full rate.
constexpr long rates[] = {44100, 48000, 64000, 88200, 96000, 128000, 176400, 192000};

void writeTimings (std::ostream& out,
                   const std::array<RubberBandPitchShifter::Timing, RubberBandPitchShifter::numPitches>& timings)
{
    out << "{{";

    for (size_t i = 0; i < timings.size(); ++i)
        out << (i > 0 ? ", " : "") << "{" << timings[i].extraDrop << ", " << timings[i].priming << "}";

    out << "}}";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: SorvPitchShifterTimings <output .cpp>\n";
        return 2;
    }

    std::ofstream out (argv[1]);
    out << "// Written by tools/PitchShifterTimings.cpp: the pitch shifter's timings measured at the delay's\n"
           "// common processing rates (extra drop and priming per pitch from -12 to +12, short then long window).\n"
           "#include \"RubberBandPitchShifter.h\"\n\n"
           "#include <cmath>\n\n"
           "namespace\n{\nstruct StoredTable\n{\n    long rate;\n    RubberBandPitchShifter::TimingTable table;\n};\n\n"
           "// clang-format off\nconst StoredTable storedTables[] = {\n";

    for (const long rate : rates)
    {
        std::cerr << "measuring at " << rate << " Hz\n";
        const auto table = RubberBandPitchShifter::measureTimings ((double)rate);
        out << "    {" << rate << ", {";
        writeTimings (out, table.shortTimings);
        out << ",\n        ";
        writeTimings (out, table.longTimings);
        out << ",\n        " << table.largestChunk << ", " << table.largestPriming << "}},\n";
    }

    out << "};\n// clang-format on\n} // namespace\n\n"
           "const RubberBandPitchShifter::TimingTable* RubberBandPitchShifter::storedTimings (double sampleRate) "
           "noexcept\n"
           "{\n    const long rate = std::lround (sampleRate);\n\n"
           "    for (const auto& stored : storedTables)\n        if (stored.rate == rate)\n            return "
           "&stored.table;\n\n"
           "    return nullptr;\n}\n";
    return out.good() ? 0 : 1;
}

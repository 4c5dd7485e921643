#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Malformed WAV and AIFF images made from small valid ones, for the file-robustness tests.
namespace hostile_files
{
using Bytes = std::vector<juce::uint8>;

// Turns a hang into a failure: aborts the process (naming the step) when one step outlasts limit.
class Watchdog
{
public:
    explicit Watchdog (std::chrono::milliseconds limitToUse) : limit (limitToUse), thread ([this] { watch(); }) {}

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopped = true;
        }
        wake.notify_all();
        thread.join();
    }

    void step (std::string label)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        current = std::move (label);
        started = std::chrono::steady_clock::now();
        ++steps;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock (mutex);

        while (!stopped)
        {
            const auto seen = steps;

            if (!wake.wait_until (lock, started + limit, [&] { return stopped || steps != seen; }) && !stopped &&
                std::chrono::steady_clock::now() >= started + limit)
            {
                std::fprintf (stderr, "Watchdog: '%s' did not finish in %lld ms\n", current.c_str(),
                              (long long)limit.count());
                std::abort();
            }
        }
    }

    const std::chrono::milliseconds limit;
    std::mutex mutex;
    std::condition_variable wake;
    std::string current = "start";
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    long steps = 0;
    bool stopped = false;
    std::thread thread;
};

// c in an over-long UTF-8 form of 2 to 4 bytes, which the framework's parser decodes as c.
inline std::string overlong (char c, int length)
{
    const auto v = (unsigned char)c;
    const auto low = (char)(0x80 | (v & 0x3f)), high = (char)(0x80 | (v >> 6));

    if (length == 2)
        return {(char)(0xc0 | (v >> 6)), low};

    if (length == 3)
        return {'\xe0', high, low};

    return {'\xf0', '\x80', high, low};
}

// How a child process ended.
enum class ChildEnd
{
    finished, // its work returned true
    wrong,    // its work returned false
    crashed,  // a signal, a sanitizer's report, or it could not be started
    timedOut  // still running at the limit; it was killed
};

inline const char* toString (ChildEnd end)
{
    const char* const names[]{"finished", "wrong", "crashed", "timed out"};
    return names[(int)end];
}

// Starts work in a child process; -1 when it could not be forked. The child ends when work returns, without
// running the exit handlers (the leak check, the test framework's) of the copy of this process it is.
inline pid_t startChild (const std::function<bool()>& work)
{
    std::fflush (nullptr);
    const auto pid = ::fork();

    if (pid == 0)
        std::_Exit (work() ? 0 : 3);

    return pid;
}

// Waits for a child at most until the limit, then kills it.
inline ChildEnd waitForChild (pid_t pid, std::chrono::milliseconds limit)
{
    if (pid < 0)
        return ChildEnd::crashed;

    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;

    for (;;)
    {
        const auto done = ::waitpid (pid, &status, WNOHANG);

        if (done == pid)
        {
            if (!WIFEXITED (status))
                return ChildEnd::crashed;

            return WEXITSTATUS (status) == 0   ? ChildEnd::finished
                   : WEXITSTATUS (status) == 3 ? ChildEnd::wrong
                                               : ChildEnd::crashed;
        }

        if (done < 0)
            return ChildEnd::crashed;

        if (std::chrono::steady_clock::now() >= end)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return ChildEnd::timedOut;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

// Runs work in a child process, so a crash or an endless loop fails the test instead of the test program.
inline ChildEnd runInChild (const std::function<bool()>& work, std::chrono::milliseconds limit)
{
    return waitForChild (startChild (work), limit);
}

inline void put16 (Bytes& b, size_t at, juce::uint32 v, bool big)
{
    b[at + (big ? 1 : 0)] = (juce::uint8)v;
    b[at + (big ? 0 : 1)] = (juce::uint8) (v >> 8);
}

inline void put32 (Bytes& b, size_t at, juce::uint32 v, bool big)
{
    for (int i = 0; i < 4; ++i)
        b[at + (size_t)(big ? 3 - i : i)] = (juce::uint8) (v >> (8 * i));
}

// Appends chunks and remembers where every size word lies.
struct Builder
{
    bool big = false;
    Bytes bytes;
    std::vector<size_t> sizeWords;

    void tag (const char* t) { bytes.insert (bytes.end(), t, t + 4); }

    void word (juce::uint32 v)
    {
        bytes.resize (bytes.size() + 4);
        put32 (bytes, bytes.size() - 4, v, big);
    }

    void half (juce::uint32 v)
    {
        bytes.resize (bytes.size() + 2);
        put16 (bytes, bytes.size() - 2, v, big);
    }

    void raw (const Bytes& body) { bytes.insert (bytes.end(), body.begin(), body.end()); }

    // A chunk with its real size and a pad byte after an odd body.
    void chunk (const char* t, const Bytes& body, bool pad = true)
    {
        tag (t);
        sizeWords.push_back (bytes.size());
        word ((juce::uint32)body.size());
        raw (body);

        if (pad && (body.size() & 1) != 0)
            bytes.push_back (0);
    }

    // A container's size word counts everything after it.
    void closeContainer (size_t sizeWord)
    {
        put32 (bytes, sizeWord, (juce::uint32) (bytes.size() - sizeWord - 4), big);
    }
};

inline Bytes le (std::initializer_list<juce::uint32> words, int width)
{
    Bytes b;

    for (auto w : words)
        for (int i = 0; i < width; ++i)
            b.push_back ((juce::uint8) (w >> (8 * i)));

    return b;
}

inline Bytes text (const char* t) { return Bytes (t, t + std::strlen (t) + 1); }

inline Bytes cat (std::initializer_list<Bytes> parts)
{
    Bytes all;

    for (const auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());

    return all;
}

// 32 stereo 16-bit frames of a ramp.
inline Bytes audio16 (bool big, int frames = 32)
{
    Bytes b ((size_t)frames * 4);

    for (int i = 0; i < frames * 2; ++i)
        put16 (b, (size_t)i * 2, (juce::uint32) (i * 517), big);

    return b;
}

inline Bytes wavFormat (juce::uint32 tag, juce::uint32 channels, juce::uint32 rate, juce::uint32 bits)
{
    const auto align = channels * bits / 8;
    return cat ({le ({tag, channels}, 2), le ({rate, rate * align}, 4), le ({align, bits}, 2)});
}

inline Bytes adtlList()
{
    return cat ({Bytes{'a', 'd', 't', 'l'}, Bytes{'l', 'a', 'b', 'l'}, le ({8}, 4), le ({1}, 4), text ("cue"),
                 Bytes{'n', 'o', 't', 'e'}, le ({8}, 4), le ({1}, 4), text ("abc"), Bytes{'l', 't', 'x', 't'},
                 le ({24}, 4), le ({1, 16, 0}, 4), le ({0, 0, 0, 0}, 2), text ("rgn")});
}

// A valid 48 kHz stereo 16-bit WAV with a cue list, labels and broadcast fields; RF64 when asked.
inline Builder wav (bool rf64 = false, Bytes format = wavFormat (1, 2, 48000, 16))
{
    Builder b;
    b.tag (rf64 ? "RF64" : "RIFF");
    b.sizeWords.push_back (b.bytes.size());
    b.word (0xffffffff);
    b.tag ("WAVE");

    const auto data = audio16 (false);

    if (rf64)
        b.chunk ("ds64", cat ({le ({0, 0, (juce::uint32)data.size(), 0, 32, 0}, 4), le ({0}, 4)}));

    b.chunk ("fmt ", format);
    b.chunk ("cue ", cat ({le ({1, 1, 0}, 4), Bytes{'d', 'a', 't', 'a'}, le ({0, 0, 0}, 4)}));
    b.chunk ("LIST", adtlList());
    b.chunk ("bext", Bytes (602, 0));
    b.chunk ("LIST",
             cat ({Bytes{'I', 'N', 'F', 'O'}, Bytes{'I', 'N', 'A', 'M'}, le ({5}, 4), text ("name"), Bytes{0}}));
    b.chunk ("data", data);

    if (rf64)
    {
        // The 64-bit container size in "ds64"; the 32-bit data size says "see there".
        put32 (b.bytes, 20, (juce::uint32) (b.bytes.size() - 8), false);
        put32 (b.bytes, b.sizeWords.back(), 0xffffffff, false);
    }
    else
    {
        b.closeContainer (b.sizeWords.front());
    }

    return b;
}

// 48000 as an 80-bit extended float.
inline Bytes rate80 (juce::uint32 exponent = 0x400e, juce::uint32 mantissa = 0xbb800000)
{
    Bytes b (10, 0);
    put16 (b, 0, exponent, true);
    put32 (b, 2, mantissa, true);
    return b;
}

inline Bytes commChunk (juce::uint32 channels, juce::uint32 frames, juce::uint32 bits, Bytes rate = rate80())
{
    Bytes b (8, 0);
    put16 (b, 0, channels, true);
    put32 (b, 2, frames, true);
    put16 (b, 6, bits, true);
    return cat ({b, rate});
}

// A valid 48 kHz stereo 16-bit AIFF (AIFC with a compression type when asked) with markers and comments.
inline Builder aiff (bool aifc = false, const char* compression = "NONE")
{
    Builder b;
    b.big = true;
    b.tag ("FORM");
    b.sizeWords.push_back (b.bytes.size());
    b.word (0);
    b.tag (aifc ? "AIFC" : "AIFF");

    if (aifc)
        b.chunk ("FVER", Bytes{0xa2, 0x80, 0x51, 0x40});

    auto comm = commChunk (2, 32, 16);

    if (aifc)
        comm = cat ({comm, Bytes (compression, compression + 4), Bytes{0, 0}});

    b.chunk ("COMM", comm);
    b.chunk ("MARK", Bytes{0, 1, 0, 1, 0, 0, 0, 4, 3, 'c', 'u', 'e'});
    b.chunk ("COMT", Bytes{0, 1, 0, 0, 0, 0, 0, 1, 0, 3, 'a', 'b', 'c', 0});
    b.chunk ("SSND", cat ({Bytes (8, 0), audio16 (std::strcmp (compression, "sowt") != 0)}));
    b.closeContainer (b.sizeWords.front());
    return b;
}

// A named file image; valid ones must load.
struct Case
{
    std::string name;
    Bytes bytes;
    bool aiff = false;
    bool valid = false;
};

// Thousands of damaged images, always the same ones.
inline std::vector<Case> corpus()
{
    std::vector<Case> cases;
    const auto add = [&] (std::string name, const Bytes& bytes, bool isAiff, bool valid = false) {
        cases.push_back ({std::move (name), bytes, isAiff, valid});
    };

    const std::vector<std::pair<std::string, Builder>> bases{
        {"wav", wav()},
        {"rf64", wav (true)},
        {"aiff", aiff()},
        {"aifc-sowt", aiff (true, "sowt")},
    };

    for (const auto& [name, base] : bases)
    {
        const bool isAiff = base.big;
        add (name, base.bytes, isAiff, true);

        // Cut at every byte.
        for (size_t length = 0; length < base.bytes.size(); ++length)
            add (name + " cut at " + std::to_string (length),
                 Bytes (base.bytes.begin(), base.bytes.begin() + (long)length), isAiff);

        // Every size word set to what damaged or crafted files carry.
        for (auto at : base.sizeWords)
        {
            const auto size = (juce::uint32)base.bytes.size();

            for (juce::uint32 value :
                 {0u, 1u, 2u, 3u, 4u, 7u, 8u, 19u, 20u, 27u, 28u, size - (juce::uint32)at - 5,
                  size - (juce::uint32)at - 3, size, size + 1, 0x7fffffffu, 0x80000000u, 0xfffffffeu, 0xffffffffu})
            {
                auto bytes = base.bytes;
                put32 (bytes, at, value, isAiff);
                add (name + " size word at " + std::to_string (at) + " = " + std::to_string (value), bytes, isAiff);
            }
        }

        // Random damage to the headers, the same on every run.
        std::mt19937 random (1234);
        const auto headerBytes = base.bytes.size() - 128;

        for (int i = 0; i < 600; ++i)
        {
            auto bytes = base.bytes;

            for (int flips = 1 + (int)(random() % 4); flips > 0; --flips)
            {
                const auto at = random() % headerBytes;

                if (random() % 2 == 0)
                    bytes[at] ^= (juce::uint8) (1u << (random() % 8));
                else if (at + 4 <= bytes.size())
                    put32 (bytes, at, (juce::uint32)random(), isAiff);
            }

            add (name + " random " + std::to_string (i), bytes, isAiff);
        }
    }

    // Absurd wave formats: channels, rates, sample sizes and format tags.
    for (juce::uint32 tag : {0u, 1u, 2u, 3u, 0xfffeu, 0x674fu, 0xffffu})
        for (juce::uint32 channels : {0u, 1u, 3u, 8u, 64u, 65u, 65535u})
            for (juce::uint32 bits : {0u, 1u, 7u, 8u, 12u, 24u, 32u, 33u, 64u, 65535u})
                add ("wav format " + std::to_string (tag) + "/" + std::to_string (channels) + "/" +
                         std::to_string (bits),
                     wav (false, wavFormat (tag, channels, 48000, bits)).bytes, false);

    for (juce::uint32 rate : {0u, 1u, 7999u, 8000u, 384000u, 384001u, 0x7fffffffu, 0xffffffffu})
        add ("wav rate " + std::to_string (rate), wav (false, wavFormat (1, 2, rate, 16)).bytes, false);

    for (juce::uint32 exponent : {0u, 0x3fffu, 0x4000u, 0x401cu, 0x401du, 0x7fffu, 0xc00eu, 0xffffu})
        for (juce::uint32 mantissa : {0u, 0x80000000u, 0xffffffffu})
        {
            auto b = aiff();
            auto bytes = b.bytes;
            const auto rate = rate80 (exponent, mantissa);
            std::copy (rate.begin(), rate.end(), bytes.begin() + 20 + 8);
            add ("aiff rate " + std::to_string (exponent) + "/" + std::to_string (mantissa), bytes, true);
        }

    for (const char* compression : {"NONE", "twos", "sowt", "fl32", "ulaw", "zzzz"})
        for (juce::uint32 channels : {0u, 1u, 65u, 65535u})
            for (juce::uint32 bits : {0u, 8u, 12u, 32u, 65535u})
            {
                auto b = aiff (true, compression);
                auto bytes = b.bytes;
                // After "FORM" size "AIFC", FVER (12 bytes) and the COMM header.
                put16 (bytes, 32, channels, true);
                put16 (bytes, 38, bits, true);
                add (std::string ("aifc ") + compression + " " + std::to_string (channels) + "/" +
                         std::to_string (bits),
                     bytes, true);
            }

    // Structures: nested and broken lists, zero and odd sizes, missing or repeated chunks.
    const auto wave = [] (std::initializer_list<std::pair<const char*, Bytes>> chunks, bool pad = true)
    {
        Builder b;
        b.tag ("RIFF");
        b.word (0);
        b.tag ("WAVE");

        for (const auto& [t, body] : chunks)
            b.chunk (t, body, pad);

        b.closeContainer (4);
        return b.bytes;
    };
    const auto fmt = wavFormat (1, 2, 48000, 16);
    const auto data = audio16 (false);
    const auto data1 = audio16 (false, 1);
    const Bytes adtlHead{'a', 'd', 't', 'l'};

    for (juce::uint32 sub : {0u, 1u, 3u, 4u, 19u, 20u, 21u, 1000u, 0xffffffffu})
        for (const char* subTag : {"labl", "note", "ltxt", "LIST", "zzzz"})
        {
            const auto list = cat ({adtlHead, Bytes (subTag, subTag + 4), le ({sub}, 4), Bytes (24, 'x')});
            add (std::string ("adtl ") + subTag + " " + std::to_string (sub),
                 wave ({{"fmt ", fmt}, {"LIST", list}, {"data", data}}), false);
            add (std::string ("adtl last ") + subTag + " " + std::to_string (sub),
                 wave ({{"fmt ", fmt}, {"data", data}, {"LIST", list}}), false);
        }

    add ("nested lists",
         wave ({{"fmt ", fmt},
                {"LIST", cat ({adtlHead, Bytes{'L', 'I', 'S', 'T'}, le ({12}, 4), adtlHead, Bytes{'l', 'a', 'b', 'l'},
                               le ({4}, 4), le ({1}, 4)})},
                {"data", data}}),
         false);
    add ("odd data unpadded", wave ({{"fmt ", fmt}, {"data", Bytes (3, 1)}, {"LIST", adtlList()}}, false), false);
    add ("odd list at the end unpadded",
         wave ({{"fmt ", fmt}, {"data", data}, {"LIST", cat ({adtlList(), Bytes{1}})}}, false), false);
    add ("data before format", wave ({{"data", data}, {"fmt ", fmt}}), false);
    add ("no data", wave ({{"fmt ", fmt}}), false);
    add ("no format", wave ({{"data", data}}), false);
    add ("two formats", wave ({{"fmt ", fmt}, {"fmt ", wavFormat (1, 65535, 1, 65535)}, {"data", data}}), false);
    add ("short format", wave ({{"fmt ", Bytes (fmt.begin(), fmt.begin() + 10)}, {"data", data}}), false);
    add ("one frame", wave ({{"fmt ", fmt}, {"data", data1}}), false, true);
    add ("entity bomb in iXML",
         wave ({{"fmt ", fmt},
                {"iXML", text ("<!DOCTYPE x [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]><x>&b;</x>")},
                {"data", data}}),
         false);
    {
        std::string deep;
        for (int i = 0; i < 5000; ++i)
            deep += "<a>";
        add ("deep axml", wave ({{"fmt ", fmt}, {"axml", text (deep.c_str())}, {"data", data}}), false);
    }

    for (int count : {100, 5000})
    {
        Builder b;
        b.tag ("RIFF");
        b.word (0);
        b.tag ("WAVE");
        b.chunk ("fmt ", fmt);

        for (int i = 0; i < count; ++i)
            b.chunk (i % 2 == 0 ? "JUNK" : "PAD ", Bytes ((size_t)(i % 3), 0));

        b.chunk ("data", data);
        b.closeContainer (4);
        add (std::to_string (count) + " small chunks", b.bytes, false, count < 1000);
    }

    // RF64 size words: the data and container sizes of "ds64" at 20 and 28.
    for (juce::uint64 value :
         {(juce::uint64)0, (juce::uint64)1, (juce::uint64)127, (juce::uint64)128, (juce::uint64)0x7fffffffffffffffull,
          (juce::uint64)0x8000000000000000ull, (juce::uint64)0xffffffffffffffffull})
        for (size_t at : {(size_t)20, (size_t)28, (size_t)36})
        {
            auto bytes = wav (true).bytes;
            put32 (bytes, at, (juce::uint32)value, false);
            put32 (bytes, at + 4, (juce::uint32) (value >> 32), false);
            add ("rf64 word at " + std::to_string (at) + " = " + std::to_string (value), bytes, false);
        }

    // Metadata chunks that claim more than the file holds.
    for (const char* t : {"bext", "smpl", "inst", "cue ", "acid", "Trkn", "iXML", "axml", "LIST", "fmt "})
    {
        Builder b;
        b.tag ("RIFF");
        b.word (0);
        b.tag ("WAVE");
        b.chunk ("fmt ", fmt);
        b.chunk ("data", data);
        b.tag (t);
        b.word (0x7ffffff0);
        b.raw (Bytes (16, 0));
        b.closeContainer (4);
        add (std::string ("long ") + t, b.bytes, false);
    }

    // AIFF markers and comments whose counts and lengths run past their chunk.
    for (juce::uint32 count : {0u, 2u, 65535u})
        for (juce::uint32 length : {0u, 1u, 200u, 65535u})
        {
            auto marks = aiff();
            auto bytes = marks.bytes;
            const auto mark = marks.sizeWords[2] + 4; // FORM, COMM, MARK
            put16 (bytes, mark, count, true);
            bytes[mark + 8] = (juce::uint8)length;
            add ("aiff markers " + std::to_string (count) + "/" + std::to_string (length), bytes, true);

            auto comments = aiff().bytes;
            const auto comt = marks.sizeWords[3] + 4;
            put16 (comments, comt, count, true);
            put16 (comments, comt + 8, length, true);
            add ("aiff comments " + std::to_string (count) + "/" + std::to_string (length), comments, true);
        }

    return cases;
}
} // namespace hostile_files

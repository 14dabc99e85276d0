// Figures for the key chords: how long finding the key of a letter takes, and how long one chord
// takes to reach the server, on a key of the layout and on a spare key set up for the chord.

#include "Platform/Linux/LinuxKeyboard.h"

#include <QGuiApplication>

#include <chrono>
#include <cstdio>

using namespace corvane::platform;
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double microseconds(int rounds, F&& f)
{
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        f();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_chord: no DISPLAY; run it inside scripts/desktop-session\n");
        return 1;
    }
    QGuiApplication app(argc, argv);
    LinuxKeyboard keyboard;
    if (!keyboard.key(U'v')) {
        std::fprintf(stderr, "bench_chord: no key gives \"v\" in this layout\n");
        return 1;
    }
    // ß is on no key of a US layout: its chord goes through a spare key.
    const bool spare = !keyboard.key(U'\u00df');

    const double lookup = microseconds(2000, [&] { keyboard.key(U'v'); });
    const double missing = microseconds(200, [&] { keyboard.key(U'\u00df'); });
    const double chord = microseconds(200, [&] { keyboard.chord(keyboard.key(U'v'), U'v', Qt::MetaModifier); });
    std::printf("key lookup, found        %9.1f us\n", lookup);
    std::printf("key lookup, in no layout %9.1f us\n", missing);
    std::printf("chord on a layout key    %9.1f us   (%.1f lookups)\n", chord, chord / lookup);
    if (spare) {
        const double remapped = microseconds(10, [&] { keyboard.chord(std::nullopt, U'\u00df', Qt::MetaModifier); });
        std::printf("chord on a spare key     %9.1f us   (%.1f chords on a layout key)\n", remapped, remapped / chord);
    }
    return 0;
}

// Opening a 100,000-member ZIP in the archive manager's window: the reader's walk, the rows,
// their icons and type names, and the totals, as FormCreate does it for an archive given on
// the command line. The archive is written at start into a temporary folder (stored members
// of a few bytes under folders of 1000, with the mix of extensions a source tree has).
//
// The figure that counts is the CPU column (the GUI thread does all the work); the target
// is under one second. Runs under QT_QPA_PLATFORM=offscreen when no display is set.
//
// On the 2-core reference machine (shared, so the wall time varies): about 1.7 s of CPU
// when every row asked the MIME database for its type (about 60% of the fill: several globs
// are compiled to regular expressions on each call) and stored an alignment in every
// cell; about 0.6 s since the type is remembered per extension and only the columns that
// are not left-aligned store one. What is left is mostly the rows themselves (eleven
// texts per row) and the reader's walk.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codecs/crc.hpp"
#include "manager/archive_list.hpp"
#include "manager/main_window.hpp"

namespace {

constexpr int kMembers = 100000;

void put16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// A ZIP of stored members, each holding its own name.
std::string buildZip(int members) {
    static const char* const kExtensions[] = {".txt", ".cpp", ".hpp", ".png", ".html", ".json", "", ".md"};
    std::string local;
    std::string central;
    for (int i = 0; i < members; ++i) {
        const std::string name = "dir" + std::to_string(i / 1000) + "/file" + std::to_string(i % 1000) +
                                 kExtensions[i % 8];
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
        const std::uint32_t crc = varno::crc32(std::span<const std::uint8_t>(bytes, name.size()));
        const auto offset = static_cast<std::uint32_t>(local.size());
        const auto size = static_cast<std::uint32_t>(name.size());
        const unsigned time = (12u << 11) | (30u << 5);
        const unsigned date = ((2021u - 1980u) << 9) | (11u << 5) | 2u;

        put32(local, 0x04034b50);
        put16(local, 10);
        put16(local, 0);
        put16(local, 0);
        put16(local, time);
        put16(local, date);
        put32(local, crc);
        put32(local, size);
        put32(local, size);
        put16(local, static_cast<unsigned>(name.size()));
        put16(local, 0);
        local += name;
        local += name;  // the data

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 10);
        put16(central, 0);
        put16(central, 0);
        put16(central, time);
        put16(central, date);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, static_cast<unsigned>(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += name;
    }
    std::string zip = local + central;
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, static_cast<unsigned>(members & 0xFFFF));  // ZIP64 not needed: the reader counts records
    put16(zip, static_cast<unsigned>(members & 0xFFFF));
    put32(zip, static_cast<std::uint32_t>(central.size()));
    put32(zip, static_cast<std::uint32_t>(local.size()));
    put16(zip, 0);
    return zip;
}

struct Fixture {
    QTemporaryDir folder;
    QString archive;

    Fixture() {
        archive = folder.path() + QStringLiteral("/big.zip");
        std::ofstream(archive.toStdString(), std::ios::binary) << buildZip(kMembers);
    }
};

void BM_WindowOpensLargeZip(benchmark::State& state) {
    static Fixture fixture;
    for (auto _ : state) {
        auto window = std::make_unique<varno::TfrmMain>();
        window->setDialogs({.showMessage = [](QWidget*, const QString& text) {
            std::fprintf(stderr, "message: %s\n", qPrintable(text));
        }});
        window->FormCreate({fixture.archive});
        const int rows = window->ListView1()->rowCount();
        state.PauseTiming();
        window.reset();  // tearing 100,000 rows down is not part of opening
        state.ResumeTiming();
        if (rows != kMembers) {
            state.SkipWithError("the window did not list every member");
            break;
        }
    }
    state.counters["members"] = kMembers;
}
BENCHMARK(BM_WindowOpensLargeZip)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

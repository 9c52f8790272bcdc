// Each step of the program on 700,000-line inputs, and each as a multiple of reading the
// same bytes and cutting them into lines, measured in the same run.
#include "generate.h"

#include "blocklist/block_session.h"
#include "blocklist/block_status.h"
#include "blocklist/block_writer.h"
#include "blocklist/hosts_reader.h"
#include "blocklist/site_list_file.h"
#include "blocklist/text_file.h"
#include "keeper/lifting.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace vorlentix::bench {

// The heap this process holds now and the most it held since the last reset, counted in
// every allocation, so that a step's own peak shows above the inputs it starts from.
std::atomic<std::size_t> heapNow{0};
std::atomic<std::size_t> heapPeak{0};

namespace {

namespace fs = std::filesystem;

const DateFormat kRussian{DateFormat::Order::DayMonthYear, ".", ":"};
const LocalDateTime kNow{2024, 6, 1, 12, 0, 0};

void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The generated files on disk, and the program's state after reading them.
struct Inputs {
    fs::path root = fs::temp_directory_path() / ("vorlentix-bench-" + std::to_string(
                        std::chrono::steady_clock::now().time_since_epoch().count()));
    BlockPaths paths = blockPaths((root / "etc").string(), (root / "program" / "").string());
    BlockPaths savePaths = blockPaths((root / "save-etc").string(), (root / "save-program" / "").string());
    StringList siteListLines;
    BlockSession session; // after start-up: hosts read, site list merged
    std::vector<SiteEntry> weeklyEntries; // the same with 10% weekly rules among the rows

    Inputs()
    {
        const std::string hosts = hostsFile();
        writeFile(paths.hosts.hosts, hosts);
        writeFile(paths.siteListFile, siteListFile());
        writeFile(savePaths.hosts.hosts, hosts);
        fs::create_directories(fs::path(savePaths.siteListFile).parent_path());
        siteListLines = readTextFile(paths.siteListFile).lines;
        session.paths = paths;
        readHostsInto(session);
        loadSiteList(session, kRussian);
        mergeSiteList(weeklyEntries, splitLines(siteListFile(kLines, 10)), session.hostList, kRussian);
        std::printf("hosts file %zu bytes, %zu sites; SiteList.dat %ju bytes; merged list %zu rows\n",
                    hosts.size(), session.hostList.size(), static_cast<std::uintmax_t>(fs::file_size(paths.siteListFile)),
                    session.entries.size());
    }
    ~Inputs()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Inputs& inputs()
{
    static Inputs instance;
    return instance;
}

// Baselines: read the bytes, cut them into lines.
void splitFile(const std::string& path)
{
    StringList lines = splitLines(platform::readFile(path));
    benchmark::DoNotOptimize(lines.size());
}

void BM_BaselineHosts(benchmark::State& state)
{
    for (auto _ : state)
        splitFile(inputs().paths.hosts.hosts);
}

void BM_BaselineSiteList(benchmark::State& state)
{
    for (auto _ : state)
        splitFile(inputs().paths.siteListFile);
}

void BM_BaselineBoth(benchmark::State& state)
{
    for (auto _ : state) {
        splitFile(inputs().paths.hosts.hosts);
        splitFile(inputs().paths.siteListFile);
    }
}

// The hosts reading with the line rules: Lst, HostList and one row per site.
void BM_ReadHosts(benchmark::State& state)
{
    for (auto _ : state) {
        HostsReading reading = readHosts(inputs().paths.hosts);
        benchmark::DoNotOptimize(reading.entries.size());
    }
}

// Reading SiteList.dat and merging it with the hosts sites.
void BM_LoadAndMergeSiteList(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<SiteEntry> entries;
        mergeSiteList(entries, readTextFile(inputs().paths.siteListFile).lines, inputs().session.hostList, kRussian);
        benchmark::DoNotOptimize(entries.size());
    }
}

// The merge alone, on lines already in memory.
void BM_Merge(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<SiteEntry> entries;
        mergeSiteList(entries, inputs().siteListLines, inputs().session.hostList, kRussian);
        benchmark::DoNotOptimize(entries.size());
    }
}

void BM_Recount(benchmark::State& state)
{
    for (auto _ : state) {
        int blocked = 0;
        countBlocked(inputs().session.entries, kNow, kRussian, linedOf(inputs().session), blocked);
        benchmark::DoNotOptimize(blocked);
    }
}

// The same with 10% weekly rows, at a moment read from the clock (which knows its instant,
// so the rule looks out for the hour the clocks repeat).
void BM_RecountWeekly(benchmark::State& state)
{
    const LocalDateTime now = platform::localTimeAt(platform::localToInstant(kNow));
    for (auto _ : state) {
        int blocked = 0;
        countBlocked(inputs().weeklyEntries, now, kRussian, linedOf(inputs().session), blocked);
        benchmark::DoNotOptimize(blocked);
    }
}

// What the program does at start: hosts reading, site list merge, recount.
void BM_StartUp(benchmark::State& state)
{
    for (auto _ : state) {
        BlockSession session;
        session.paths = inputs().paths;
        readHostsInto(session);
        loadSiteList(session, kRussian);
        recount(session, kNow, kRussian);
        benchmark::DoNotOptimize(session.blockedCount);
    }
}

void BM_BuildSaveLines(benchmark::State& state)
{
    for (auto _ : state) {
        SaveLines lines = buildSaveLines(inputs().session.entries, kNow, kRussian);
        benchmark::DoNotOptimize(lines.hostsLines.size());
    }
}

// Building and writing both files: SiteList.dat, then the hosts file with its foreign
// lines re-read and kept, each by a safe replace.
void BM_SaveSiteList(benchmark::State& state)
{
    BlockSession session;
    session.paths = inputs().savePaths;
    session.entries = inputs().session.entries;
    for (auto _ : state) {
        if (saveSiteList(session, kNow, kRussian) != SaveOutcome::Saved)
            state.SkipWithError("hosts file not written");
    }
}

// The window's save once, for its heap: the most it held above what the rows held before.
void BM_SaveSiteListHeap(benchmark::State& state)
{
    BlockSession session;
    session.paths = inputs().savePaths;
    session.entries = inputs().session.entries;
    for (auto _ : state) {
        const std::size_t before = heapNow.load();
        heapPeak.store(before);
        if (saveSiteList(session, kNow, kRussian) != SaveOutcome::Saved)
            state.SkipWithError("hosts file not written");
        state.counters["heap_peak_MiB"] = static_cast<double>(heapPeak.load() - before) / (1 << 20);
    }
}

// The keeper's question before a change (whether it lifts a block): the list handed back as
// the files hold it, so that no row lifts and every one is looked up; and an add of a new
// site, which walks the rows for the one it would change.
std::string mergedListText()
{
    std::string text;
    for (const RowView row : inputs().session.entries) {
        appendSiteListLine(text, row.site, row.blockUntil, row.enabled);
        text += '\n';
    }
    return text;
}

void BM_ListLifts(benchmark::State& state)
{
    const std::string list = mergedListText();
    for (auto _ : state)
        if (keeper::listLifts(inputs().paths, list, kRussian))
            state.SkipWithError("the files' own list lifts");
}

void BM_ListLiftsHeap(benchmark::State& state)
{
    const std::string list = mergedListText();
    for (auto _ : state) {
        const std::size_t before = heapNow.load();
        heapPeak.store(before);
        if (keeper::listLifts(inputs().paths, list, kRussian))
            state.SkipWithError("the files' own list lifts");
        state.counters["heap_peak_MiB"] = static_cast<double>(heapPeak.load() - before) / (1 << 20);
        state.counters["list_MiB"] = static_cast<double>(list.size()) / (1 << 20);
    }
}

void BM_AddLifts(benchmark::State& state)
{
    const keeper::SiteCommand add{vorlentix::keeper::Edit::Add, "new-site.example", "01.07.2099 10:00", false, true};
    for (auto _ : state)
        if (keeper::editLifts(inputs().paths, add, kRussian))
            state.SkipWithError("a new site lifts");
}

// Line splitting by kind of line break, on a smaller input: the three must cost the same.
std::string smallFile(const char* lineBreak)
{
    std::string text;
    for (int i = 0; i < 40000; ++i)
        (text += "127.0.0.1 " + domain(static_cast<std::size_t>(i))) += lineBreak;
    return text;
}

void BM_SplitLF(benchmark::State& state)
{
    const std::string text = smallFile("\n");
    for (auto _ : state)
        benchmark::DoNotOptimize(splitLines(text).size());
}

void BM_SplitCRLF(benchmark::State& state)
{
    const std::string text = smallFile("\r\n");
    for (auto _ : state)
        benchmark::DoNotOptimize(splitLines(text).size());
}

void BM_SplitCR(benchmark::State& state)
{
    const std::string text = smallFile("\r");
    for (auto _ : state)
        benchmark::DoNotOptimize(splitLines(text).size());
}

#define VX_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()
VX_BENCH(BM_BaselineHosts);
VX_BENCH(BM_BaselineSiteList);
VX_BENCH(BM_BaselineBoth);
VX_BENCH(BM_ReadHosts);
VX_BENCH(BM_LoadAndMergeSiteList);
VX_BENCH(BM_Merge);
VX_BENCH(BM_Recount);
VX_BENCH(BM_RecountWeekly);
VX_BENCH(BM_StartUp);
VX_BENCH(BM_BuildSaveLines);
VX_BENCH(BM_SaveSiteList);
BENCHMARK(BM_SaveSiteListHeap)->Unit(benchmark::kMillisecond)->Iterations(1);
VX_BENCH(BM_ListLifts);
BENCHMARK(BM_ListLiftsHeap)->Unit(benchmark::kMillisecond)->Iterations(1);
VX_BENCH(BM_AddLifts);
VX_BENCH(BM_SplitLF);
VX_BENCH(BM_SplitCRLF);
VX_BENCH(BM_SplitCR);

// Each benchmark and the baseline it is measured against.
const std::map<std::string, std::string> kBaselineOf = {
    {"BM_ReadHosts", "BM_BaselineHosts"},
    {"BM_LoadAndMergeSiteList", "BM_BaselineSiteList"},
    {"BM_Merge", "BM_BaselineSiteList"},
    {"BM_Recount", "BM_BaselineSiteList"},
    {"BM_RecountWeekly", "BM_BaselineSiteList"},
    {"BM_StartUp", "BM_BaselineBoth"},
    {"BM_BuildSaveLines", "BM_BaselineBoth"},
    {"BM_SaveSiteList", "BM_BaselineBoth"},
    {"BM_ListLifts", "BM_BaselineBoth"},
    {"BM_AddLifts", "BM_BaselineBoth"},
    {"BM_SplitCRLF", "BM_SplitLF"},
    {"BM_SplitCR", "BM_SplitLF"},
};

// The console report, plus a table of ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            std::string name = run.benchmark_name();
            times_[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
        }
    }

    void printRatios() const
    {
        std::printf("\n%-26s %12s   %s\n", "step", "time (ms)", "ratio to its baseline");
        for (const auto& [name, baseline] : kBaselineOf) {
            auto time = times_.find(name);
            auto base = times_.find(baseline);
            if (time == times_.end() || base == times_.end())
                continue;
            std::printf("%-26s %12.2f   %6.2f x %s (%.2f ms)\n", name.c_str(), time->second,
                        time->second / base->second, baseline.c_str(), base->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace
} // namespace vorlentix::bench

// The counting allocator: every new and delete of the process goes through malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    using vorlentix::bench::heapNow, vorlentix::bench::heapPeak;
    const std::size_t now = heapNow.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    for (std::size_t peak = heapPeak.load(); now > peak && !heapPeak.compare_exchange_weak(peak, now);) {
    }
    return block;
}

void operator delete(void* block) noexcept
{
    if (block == nullptr)
        return;
    vorlentix::bench::heapNow.fetch_sub(malloc_usable_size(block));
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    vorlentix::bench::inputs();
    vorlentix::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

// vorlentix-cli run as a process against temporary folders.
#include "process.h"

#include "blocklist/block_lock.h"
#include "blocklist/date_time.h"
#include "blocklist/messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlentix {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using test::joinLines;
using test::readBytes;

// A std::string copy of the text constant, so that expectations can join it with "\n" and with
// other strings using operator+.
const std::string kSaved(text::kSaved);
// The two header lines and the blank line that the tool puts at the top of the hosts file when
// add, apply, remove, enable or disable writes it. The clear command writes a differently worded
// header; see ClearResetsOnlyTheHostsFile.
const std::string kHeader = "# File is edited using the Vorlentix\n# https://vorlentix.example/\n\n";
// Ends as SiteList.dat stores them, and as `list` shows them in ru_RU.
const std::string kFuture = "2099-07-01 10:00";
// kPast is long gone, so its row has ended whenever the test runs. kFuture is far enough ahead
// that its row stays pending or blocking for any realistic run date.
const std::string kPast = "2000-01-01 10:00";
// The same two moments in the ru_RU display form (day.month.year hour:minute), which `list` prints
// in the default locale of cli().
const std::string kFutureShown = "01.07.2099 10:00";
const std::string kPastShown = "01.01.2000 10:00";
// The state marks of rows that block nothing now.
const std::string kOff = "\t(выключен)\n";
// Each mark starts with a tab and ends with the row's newline. An expectation can therefore join
// "[ ] site\t<end>" directly to the mark with no separator.
const std::string kEnded = "\t(срок истёк)\n";
// The mark for a row that is switched on and still in force, but whose line the hosts file lacks.
// It appears after `clear` and for rows that a later apply will write.
const std::string kNotLined = "\t(строки нет в hosts до «vorlentix-cli apply»)\n";

// Each test gets a fresh temporary folder holding etc (hosts) and program (SiteList.dat). The tool
// is pointed at them through environment variables, so its runs touch only that folder.
class Cli : public testing::Test {
protected:
    // Skips unless the test runs as root. Writing commands, and the chown in the link test, need
    // root; WithoutRootChangesGoThroughTheKeeper drops to another user itself.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the tool works only for root";
        // Only the folders are made. Each test writes the files it needs, and a missing hosts file
        // is itself a case that some tests check.
        fs::create_directories(winDir);
        fs::create_directories(programDir);
    }

    // Runs the built tool, whose path VORLENTIX_CLI supplies, with args appended. The default
    // ru_RU locale is the one most expected texts are written in.
    test::RunResult cli(const Lines& args, const std::string& locale = "ru_RU.UTF-8") const
    {
        // argv[0] is the tool's path, so the first element of args becomes the command name.
        Lines argv{VORLENTIX_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run(argv, environment(locale));
    }

    Lines environment(const std::string& locale) const
    {
        // The child gets only these variables, with nothing inherited. LC_ALL overrides every
        // locale category, so both the date forms the tool reads and shows and its message
        // language follow the locale argument.
        return {"PATH=/usr/bin:/bin", "LC_ALL=" + locale, "VORLENTIX_WINDIR=" + winDir.string(),
                "VORLENTIX_PROGRAM_DIR=" + programDir.string()};
    }

    // Hosts lines are joined with LF. SiteList.dat is written with CR LF, which lets tests check
    // that such a file is read, and that a write (as the expectations show) stores it back with LF
    // only.
    void writeHosts(const Lines& lines) const { test::writeBytes(hostsPath(), joinLines(lines, "\n")); }
    void writeSiteList(const Lines& lines) const { test::writeBytes(siteListPath(), joinLines(lines, "\r\n")); }
    // The folder's files, but for the lock file that every writing command leaves (and
    // the folders' times, which it changes when it is made).
    test::FolderState state() const
    {
        // Each entry is keyed by its path relative to the temporary folder, hence the "program/"
        // prefix when the lock file is removed from the snapshot.
        auto files = test::folderState(dir.path());
        // Writing commands leave the lock file even when they refuse. Dropping it lets "nothing
        // changed" checks compare the real files only.
        files.erase("program/" + std::string(kLockFileName));
        // Directory mtimes are zeroed because creating the lock file changes the program folder's
        // time, which would make every snapshot after a writing command differ.
        for (auto& [name, file] : files)
            if (S_ISDIR(file.mode))
                file.mtime = 0;
        return files;
    }
    std::string hostsMissing() const
    {
        // The whole stderr text that each command prints when the hosts file is absent. It is
        // built from hostsPath() so the message names this test's folder.
        return "Файл hosts не найден: " + hostsPath().string() + ". Команда «vorlentix-cli repair» создаёт его заново.\n";
    }
    fs::path hostsPath() const { return winDir / "hosts"; }
    fs::path siteListPath() const { return programDir / "SiteList.dat"; }
    std::string hosts() const { return readBytes(hostsPath()); }
    std::string siteList() const { return readBytes(siteListPath()); }

    // dir is declared before winDir and programDir on purpose. Members are initialised in
    // declaration order, and both paths call dir.path() in their initialisers.
    test::TempDir dir;
    fs::path winDir = dir.path() / "etc";
    fs::path programDir = dir.path() / "program";
};

TEST_F(Cli, ListShowsTheRowsAndTheStatusAndWritesNothing)
{
    // The hosts file mixes a comment, the localhost line, a line with two spaces and a punycode
    // name. Lines outside SiteList.dat count as permanent rows, while localhost is not counted.
    writeHosts({"# mine", "127.0.0.1 localhost", "127.0.0.1 a.com", "127.0.0.1  b.com", "127.0.0.1 xn--80aswg.xn--p1ai"});
    // A leading "_" marks a row that is switched off. t.com is pending because it has no hosts
    // line yet, and x.com has ended.
    writeSiteList({"a.com=_hosts", "t.com=" + kFuture, "x.com=" + kPast});
    // A snapshot taken before `list`, so the test can prove the command wrote nothing.
    const auto before = state();

    // [x] only for a row that blocks now: switched on, its rule blocking, its line in the
    // hosts file; every other row says why not.
    auto result = cli({"list"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Rows from SiteList.dat come first, in file order, then the sites found only in the hosts
    // file. The punycode line is shown in its Unicode form. The count of 5 leaves out localhost,
    // and a.com is counted once even though it has both an off row and a hosts line.
    EXPECT_EQ(result.out, "[ ] a.com\t<постоянно>" + kOff +
                          "[ ] t.com\t" + kFutureShown + kNotLined +
                          "[ ] x.com\t" + kPastShown + kEnded +
                          "[x] b.com\t<постоянно>\n"
                          "[x] сайт.рф\t<постоянно>\n"
                          "Сайтов: 5, заблокировано: 2\n");
    EXPECT_EQ(result.err, "");
    // Compared with the whole folder snapshot, so even a rewrite of identical bytes would be
    // caught.
    EXPECT_EQ(state(), before);
    // Applied, the pending row has its line.
    ASSERT_EQ(cli({"apply"}).exitCode, 0);
    EXPECT_EQ(cli({"list"}).out, "[ ] a.com\t<постоянно>" + kOff + "[x] t.com\t" + kFutureShown + "\n[ ] x.com\t" +
                                     kPastShown + kEnded + "[x] b.com\t<постоянно>\n[x] сайт.рф\t<постоянно>\n"
                                     "Сайтов: 5, заблокировано: 3\n");
}

TEST_F(Cli, WithoutHostsFileEveryCommandSaysSoAndRepairMakesIt)
{
    // "hosts" without "_" means a permanent row that is switched on.
    writeSiteList({"a.com=hosts"});
    auto result = cli({"list"});
    // `list` still prints its rows and counts when the hosts file is absent, but it exits 1 and
    // explains why on stderr.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "[ ] a.com\t<постоянно>" + kNotLined + "Сайтов: 1, заблокировано: 0\n");
    EXPECT_EQ(result.err, hostsMissing());
    // Each writing command refuses with the same message before touching anything. The checks
    // below show that no hosts file appears and that SiteList.dat keeps its CR LF bytes.
    for (const Lines& args : {Lines{"add", "b.com"}, Lines{"apply"}, Lines{"remove", "a.com"}}) {
        result = cli(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, hostsMissing());
    }
    EXPECT_FALSE(fs::exists(hostsPath()));
    EXPECT_EQ(siteList(), "a.com=hosts\r\n");

    // repair is the one command that creates the hosts file. It writes the stock lines only, with
    // no program header.
    result = cli({"repair"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, std::string(text::kRepaired) + "\n");
    // The system's stock lines, the IPv6 one included.
    const std::string stock = "127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n";
    EXPECT_EQ(hosts(), stock);
    // A hosts file that is there is not repaired over: nothing to do, which is no failure.
    result = cli({"repair"});
    EXPECT_EQ(result.exitCode, 0);
    // A second repair exits 0 and only reports that the file is there; the stock content stays as
    // it was.
    EXPECT_EQ(result.out, "Файл hosts на месте (" + hostsPath().string() + "): восстанавливать нечего.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(hosts(), stock);

    ASSERT_EQ(cli({"add", "b.com", "--no-www"}).exitCode, 0);
    // The first add after repair writes the header, keeps the stock lines, and writes a line for
    // every row switched on. That includes a.com, which was stored earlier, as well as the new
    // b.com.
    EXPECT_EQ(hosts(), kHeader + stock + "127.0.0.1 a.com\n127.0.0.1 b.com\n");
}

TEST_F(Cli, ListOfAnEmptyList)
{
    writeHosts({"# nothing blocked"});
    auto result = cli({"list"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "Сайтов: 0, заблокировано: 0\n");
}

TEST_F(Cli, AddSavesBothFilesAndKeepsForeignLines)
{
    // A hosts file without the program header, and with no SiteList.dat at all. The old.com line
    // becomes the list's first row on the first write, which is why siteLines and hostsLines start
    // with it.
    const std::string original = "127.0.0.1 localhost\n::1 localhost\n127.0.0.1 old.com\n";
    test::writeBytes(hostsPath(), original);

    struct Step {
        Lines args;
        std::string siteListLine;
        // With --off, the row is stored as "_hosts" and gets no line in the hosts file.
        std::string hostsLine; // empty: none
    };
    // The cases show that a scheme and a path are stripped while letter case is kept (G.com), and
    // that --until is stored zero-padded in ISO form. For example, "5.7.2099 8:30" in ru_RU
    // becomes 2099-07-05 08:30, and a "T" separator is accepted too.
    const Step steps[] = {
        {{"add", "a.com", "--no-www"}, "a.com=hosts", "127.0.0.1 a.com"},
        {{"add", "http://b.com", "--no-www"}, "b.com=hosts", "127.0.0.1 b.com"},
        {{"add", "c.com", "--off", "--no-www"}, "c.com=_hosts", ""},
        {{"add", "HTTP://G.com/path", "--no-www"}, "G.com=hosts", "127.0.0.1 G.com"},
        // The end is stored in ISO 8601, whatever form it was typed in.
        {{"add", "d.com", "--until", "5.7.2099 8:30", "--no-www"}, "d.com=2099-07-05 08:30", "127.0.0.1 d.com"},
        // ISO 8601, as scripts pass it, in any locale.
        {{"add", "f.com", "--until", "2099-04-25 18:30", "--no-www"}, "f.com=2099-04-25 18:30", "127.0.0.1 f.com"},
        {{"add", "h.com", "--until", "2099-04-25T18:30", "--no-www"}, "h.com=2099-04-25 18:30", "127.0.0.1 h.com"},
    };
    Lines siteLines{"old.com=hosts"};
    Lines hostsLines{"127.0.0.1 old.com"};
    for (const auto& step : steps) {
        // args[1] is the site as typed, so a failing step names the input form that broke.
        SCOPED_TRACE(step.args[1]);
        auto result = cli(step.args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, kSaved + "\n");
        siteLines.push_back(step.siteListLine);
        if (!step.hostsLine.empty())
            hostsLines.push_back(step.hostsLine);
        // SiteList.dat is checked after every step, which shows that each add rewrites the whole
        // file with LF endings and appends the new row last.
        EXPECT_EQ(siteList(), joinLines(siteLines, "\n"));
    }
    // Foreign lines keep their place after the header, and the block lines follow in list order,
    // old.com included.
    EXPECT_EQ(hosts(), kHeader + "127.0.0.1 localhost\n::1 localhost\n" + joinLines(hostsLines, "\n"));
    // After seven writes the backup still holds the file as it was before the first one. Later
    // writes therefore do not replace it.
    EXPECT_EQ(readBytes(winDir / "hosts.vorlentix.bak"), original);
}

TEST_F(Cli, AddInAUsEnglishLocale)
{
    writeHosts({"# mine"});
    // In en_US the ISO form with "T" is accepted, the same as in any locale.
    auto result = cli({"add", "e.com", "--until", "2099-07-05T08:30", "--no-www"}, "en_US.UTF-8");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(siteList(), "e.com=2099-07-05 08:30\n");
    // In en_US, "7/5/2099" is read month first, so it is the same moment as before. Adding the
    // same site again replaces its row, and the file keeps a single line.
    result = cli({"add", "e.com", "--until", "7/5/2099 8:30", "--no-www"}, "en_US.UTF-8");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(siteList(), "e.com=2099-07-05 08:30\n");
    EXPECT_EQ(hosts(), kHeader + "# mine\n127.0.0.1 e.com\n");
    // Every locale reads the same moment and shows it in its own format, with or without
    // its hosts line.
    const std::pair<const char*, const char*> shown[] = {
        {"en_US.UTF-8", "07/05/2099 08:30"}, {"ru_RU.UTF-8", "05.07.2099 08:30"}, {"C", "07/05/2099 08:30"}};
    // Each locale shows the stored moment in its own order: en_US and C put the month first, ru_RU
    // the day. Running apply in each locale must leave the stored ISO text unchanged, as the check
    // after the loop shows.
    for (const auto& [locale, end] : shown) {
        SCOPED_TRACE(locale);
        result = cli({"list"}, locale);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "[x] e.com\t" + std::string(end) + "\nСайтов: 1, заблокировано: 1\n");
        ASSERT_EQ(cli({"apply"}, locale).exitCode, 0);
    }
    EXPECT_EQ(siteList(), "e.com=2099-07-05 08:30\n");
}

// Users of either day/month order take turns: what each typed keeps its moment for every
// other, and an older list's row, stored in its writer's locale form, is read as before and
// written back in ISO 8601.
TEST_F(Cli, CallersOfEitherDayMonthOrderInTurnKeepEveryEnd)
{
    // Empty lists still write an empty hosts file, so no command fails for a missing file.
    writeHosts({});
    // old.com is stored in the dotted, day-first form of an older list. odd.com holds a date that
    // cannot exist; it is switched off and must survive every rewrite verbatim.
    writeSiteList({"old.com=05.04.2099 10:00", "odd.com=_31.02.2099 10:00"});
    struct Step {
        const char* locale;
        Lines args;
        std::string siteList;
    };
    // The same digits "01.12" and "01/12" give December 1 in ru_RU and January 12 in en_US. Once
    // stored in ISO form, each end keeps its moment whoever runs the next command.
    const Step steps[] = {
        {"ru_RU.UTF-8", {"add", "a.com", "--until", "01.12.2099 10:00", "--no-www"},
         "old.com=2099-04-05 10:00\nodd.com=_31.02.2099 10:00\na.com=2099-12-01 10:00\n"},
        {"en_US.UTF-8", {"add", "b.com", "--until", "01/12/2099 10:00", "--no-www"},
         "old.com=2099-04-05 10:00\nodd.com=_31.02.2099 10:00\na.com=2099-12-01 10:00\nb.com=2099-01-12 10:00\n"},
        {"ru_RU.UTF-8", {"disable", "b.com"},
         "old.com=2099-04-05 10:00\nodd.com=_31.02.2099 10:00\na.com=2099-12-01 10:00\nb.com=_2099-01-12 10:00\n"},
        {"en_US.UTF-8", {"apply"},
         "old.com=2099-04-05 10:00\nodd.com=_31.02.2099 10:00\na.com=2099-12-01 10:00\nb.com=_2099-01-12 10:00\n"},
    };
    for (const auto& step : steps) {
        // The parentheses are needed: " " + std::string makes a std::string first. Without them,
        // const char* + const char* would not compile.
        SCOPED_TRACE(step.locale + (" " + step.args[0]));
        const auto result = cli(step.args, step.locale);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(siteList(), step.siteList);
    }
    // The unreadable row is listed with its raw text and two marks, and it is not counted. Each
    // readable end is shown in the locale's own order; for example, old.com is 05.04 in ru_RU and
    // 04/05 in en_US.
    EXPECT_EQ(cli({"list"}, "ru_RU.UTF-8").out,
              "[x] old.com\t05.04.2099 10:00\n[ ] odd.com\t31.02.2099 10:00\t(выключен)\t(дата не читается)\n"
              "[x] a.com\t01.12.2099 10:00\n[ ] b.com\t12.01.2099 10:00" + kOff + "Сайтов: 4, заблокировано: 2\n");
    EXPECT_EQ(cli({"list"}, "en_US.UTF-8").out,
              "[x] old.com\t04/05/2099 10:00\n[ ] odd.com\t31.02.2099 10:00\t(выключен)\t(дата не читается)\n"
              "[x] a.com\t12/01/2099 10:00\n[ ] b.com\t01/12/2099 10:00" + kOff + "Сайтов: 4, заблокировано: 2\n");
}

TEST_F(Cli, RefusedAddWritesNothing)
{
    writeHosts({"127.0.0.1 a.com"});
    writeSiteList({"a.com=hosts"});
    const auto before = state();
    struct Case {
        Lines args;
        std::string locale;
        std::string message;
    };
    // Every case must exit 1 with empty stdout and an unchanged folder. An empty message means
    // only that stderr is non-empty.
    const Case cases[] = {
        {{"add", "b.com", "--until", "31.02.2099 10:00"}, "ru_RU.UTF-8", "'31.02.2099 10:00' is not a valid date and time\n"},
        {{"add", "b.com", "--until", "tomorrow"}, "ru_RU.UTF-8", "'tomorrow' is not a valid date and time\n"},
        // A Russian text in a US-English locale: month 25.
        {{"add", "b.com", "--until", "25.04.2099 10:00"}, "en_US.UTF-8", "'25.04.2099 10:00' is not a valid date and time\n"},
        // An end that has passed blocks nothing: refused with the reason, in any form.
        {{"add", "b.com", "--until", "01.01.2001 00:00"}, "ru_RU.UTF-8", pastEndText("01.01.2001 00:00") + "\n"},
        {{"add", "b.com", "--until", "2001-01-01T00:00"}, "en_US.UTF-8", pastEndText("01/01/2001 00:00") + "\n"},
        {{"add", "1.2.3.4"}, "ru_RU.UTF-8", "«1.2.3.4» — это IP-адрес. Файл hosts блокирует только имена сайтов.\n"},
        {{"add", "b.com\nc.com"}, "ru_RU.UTF-8", std::string(text::kSiteHasControlChars) + "\n"},
        {{"add", "*.ads.com"}, "ru_RU.UTF-8", "Адрес сайта не может содержать «*».\n"},
        {{"add", "b.com\rc.com"}, "ru_RU.UTF-8", std::string(text::kSiteHasControlChars) + "\n"},
        // A schedule that does not read: the reason, and nothing changes.
        {{"add", "b.com", "--weekly", "mon-fri"}, "ru_RU.UTF-8", ""},
        {{"add", "b.com", "--weekly", "xyz 09:00-18:00"}, "ru_RU.UTF-8", ""},
        {{"add", "b.com", "--weekly", "mon-fri 9-18"}, "ru_RU.UTF-8", ""},
        {{"add", "b.com", "--weekly", "пн-пт 09:00-09:00"}, "ru_RU.UTF-8",
         "Начало и конец блокировки совпадают: укажите разное время «с» и «до».\n"},
        {{"add", "b.com", "--until", "weekly 0000000 09:00-18:00"}, "ru_RU.UTF-8",
         "Неверное расписание «weekly 0000000 09:00-18:00».\n"},
        {{"remove", "nothere.com"}, "ru_RU.UTF-8", ""},
        {{"enable", "b.com"}, "ru_RU.UTF-8", "Сайт «b.com» не найден в списке.\n"},
        {{"disable", "*.com"}, "ru_RU.UTF-8", "Сайт «*.com» не найден в списке.\n"},
    };
    for (const auto& c : cases) {
        // args[1] exists in every case, since each command here has a site or an option after it.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto result = cli(c.args, c.locale);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        if (c.message.empty()) {
            EXPECT_NE(result.err, "");
        } else {
            EXPECT_EQ(result.err, c.message);
        }
        // The snapshot before the loop is reused for every case, so any single case that writes
        // fails every case after it.
        EXPECT_EQ(state(), before);
    }
}

// A site blocks under its usual names: the www form, or the bare name, is a row of its own.
// A weekly rule is stored in its own form and listed as the window shows it.
TEST_F(Cli, AddsTheWwwFormAndWeeklyRules)
{
    writeHosts({});
    writeSiteList({"www.e.com=hosts"});
    struct Step {
        Lines args;
        std::string added; // what the step appends to SiteList.dat
    };
    const Step steps[] = {
        {{"add", "a.com"}, "a.com=hosts\nwww.a.com=hosts\n"},
        {{"add", "WWW.b.com"}, "WWW.b.com=hosts\nb.com=hosts\n"},
        {{"add", "mail.c.com"}, "mail.c.com=hosts\n"},
        {{"add", "d.com", "--no-www"}, "d.com=hosts\n"},
        // The www row already there takes the same block where it stands.
        {{"add", "e.com", "--until", "01.07.2099 10:00"}, "e.com=2099-07-01 10:00\n"},
        {{"add", "w.com", "--weekly", "Пн-Пт 9:00-18:00", "--no-www"}, "w.com=weekly 1111100 09:00-18:00\n"},
        {{"add", "n.com", "--weekly", "sat,sun 22:00-07:00", "--off", "--no-www"}, "n.com=_weekly 0000011 22:00-07:00\n"},
    };
    std::string expected = "www.e.com=hosts\n";
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::PrintToString(step.args));
        const auto result = cli(step.args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // For e.com, the www row already there takes the new end in place and no new www row is
        // appended. replace() swaps the first line's text and keeps its newline.
        if (step.args[1] == "e.com")
            expected.replace(0, expected.find('\n'), "www.e.com=2099-07-01 10:00");
        expected += step.added;
        EXPECT_EQ(siteList(), expected);
    }
    const auto list = cli({"list"});
    // As the hosts file has it: the weekly row's line is there while its hours are.
    const bool open = hosts().find("127.0.0.1 w.com\n") != std::string::npos;
    const std::string weekly = open ? "[x] w.com\tПн-Пт 09:00-18:00\t(сейчас заблокирован)\n"
                                    : "[ ] w.com\tПн-Пт 09:00-18:00\t(сейчас не заблокирован)\n";
    EXPECT_NE(list.out.find(weekly), std::string::npos) << list.out;
    // The off weekly row is shown in the same display form, with days shortened and joined by ",
    // ".
    EXPECT_NE(list.out.find("[ ] n.com\tСб, Вс 22:00-07:00" + kOff), std::string::npos) << list.out;
    EXPECT_NE(hosts().find("127.0.0.1 www.a.com\n"), std::string::npos);
    // An off row never gets a line, whatever its schedule.
    EXPECT_EQ(hosts().find("n.com"), std::string::npos);
}

TEST_F(Cli, RemoveEnableDisableChangeEveryRowOfTheSite)
{
    writeHosts({});
    // a.com has two rows, one permanent and one switched off with an end. Each command on a.com
    // changes both rows.
    writeSiteList({"a.com=hosts", "b.com=hosts", "a.com=_" + kFuture, "c.com=_hosts"});
    struct Step {
        Lines args;
        Lines siteList;
        Lines hostsSites;
    };
    const Step steps[] = {
        {{"disable", "a.com"}, {"a.com=_hosts", "b.com=hosts", "a.com=_" + kFuture, "c.com=_hosts"}, {"b.com"}},
        {{"enable", "a.com"}, {"a.com=hosts", "b.com=hosts", "a.com=" + kFuture, "c.com=_hosts"}, {"a.com", "b.com", "a.com"}},
        {{"enable", "c.com"}, {"a.com=hosts", "b.com=hosts", "a.com=" + kFuture, "c.com=hosts"}, {"a.com", "b.com", "a.com", "c.com"}},
        {{"remove", "a.com"}, {"b.com=hosts", "c.com=hosts"}, {"b.com", "c.com"}},
        {{"remove", "b.com"}, {"c.com=hosts"}, {"c.com"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.args[0] + " " + step.args[1]);
        auto result = cli(step.args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, kSaved + "\n");
        EXPECT_EQ(siteList(), joinLines(step.siteList, "\n"));
        Lines hostsLines;
        for (const auto& site : step.hostsSites)
            hostsLines.push_back("127.0.0.1 " + site);
        // With an empty list of sites, only the header is expected.
        EXPECT_EQ(hosts(), kHeader + joinLines(hostsLines, "\n"));
    }
}

// The pair add made moves together, and the answer says so; --only takes the one row.
TEST_F(Cli, TheWwwPairMovesTogetherUnlessOnlyIsGiven)
{
    writeHosts({});
    ASSERT_EQ(cli({"add", "x.com"}).exitCode, 0);
    auto result = cli({"disable", "www.x.com"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Disabling the www row also disables the bare row, because both carry the same block, and the
    // reply names the partner row and --only.
    EXPECT_EQ(result.out, kSaved + "\nСтрока «x.com» выключена вместе с «www.x.com»: у неё та же блокировка "
                                   "(только одну строку меняет --only).\n");
    EXPECT_EQ(siteList(), "x.com=_hosts\nwww.x.com=_hosts\n");
    // With --only, just the named row changes. The www twin stays off and gets no line.
    result = cli({"enable", "x.com", "--only"});
    EXPECT_EQ(result.out, kSaved + "\n");
    EXPECT_EQ(siteList(), "x.com=hosts\nwww.x.com=_hosts\n");
    EXPECT_EQ(hosts(), kHeader + "127.0.0.1 x.com\n");
    // The twin no longer carries the same block: it stays.
    ASSERT_EQ(cli({"remove", "x.com"}).exitCode, 0);
    EXPECT_EQ(siteList(), "www.x.com=_hosts\n");
}

TEST_F(Cli, ApplyTwiceGivesTheSameFiles)
{
    writeHosts({"# mine", "10.0.0.1 nas", "127.0.0.1 a.com"});
    writeSiteList({"b.com=hosts", "c.com=_hosts", "t.com=" + kFuture});
    ASSERT_EQ(cli({"apply"}).exitCode, 0);
    const std::string hostsOnce = hosts();
    const std::string siteListOnce = siteList();
    // The foreign lines come first, then the block lines in list order. a.com, appended last to
    // SiteList.dat, now comes after t.com, and c.com, being off, has no line.
    EXPECT_EQ(hostsOnce, kHeader + "# mine\n10.0.0.1 nas\n127.0.0.1 b.com\n127.0.0.1 t.com\n127.0.0.1 a.com\n");
    EXPECT_EQ(siteListOnce, "b.com=hosts\nc.com=_hosts\nt.com=" + kFuture + "\na.com=hosts\n");
    // A second apply must give byte-identical files, so applying is repeatable.
    ASSERT_EQ(cli({"apply"}).exitCode, 0);
    EXPECT_EQ(hosts(), hostsOnce);
    EXPECT_EQ(siteList(), siteListOnce);
    EXPECT_EQ(cli({"list"}).out, "[x] b.com\t<постоянно>\n[ ] c.com\t<постоянно>" + kOff + "[x] t.com\t" + kFutureShown +
                                     "\n[x] a.com\t<постоянно>\nСайтов: 4, заблокировано: 3\n");
}

TEST_F(Cli, ApplyWithAReadOnlyHostsFileSavesNothingAndSaysWhy)
{
    writeHosts({"127.0.0.1 a.com"});
    // Only read bits are set on the hosts file. The test expects the write to be refused even when
    // it runs as root.
    fs::permissions(hostsPath(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = hosts();
    auto result = cli({"add", "b.com"});
    EXPECT_EQ(result.exitCode, 1);
    // The program's text, then the system's reason about that file; as root, no advice to
    // run as administrator.
    EXPECT_EQ(result.err.rfind(std::string(text::kSaveFailedBrief) + "\nCannot create file \"" + hostsPath().string() + "\". ", 0), 0u)
        << result.err;
    EXPECT_EQ(result.err.find(std::string(text::kRunAsAdmin)), std::string::npos) << result.err;
    EXPECT_EQ(hosts(), before);
    // SiteList.dat was absent and stays absent: when the hosts file cannot be saved, the list is
    // not saved either.
    EXPECT_FALSE(fs::exists(siteListPath()));

    // Clearing it fails with the system's reason (in the user's language) about that file.
    result = cli({"clear"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(hostsPath().string()), std::string::npos) << result.err;
    EXPECT_EQ(hosts(), before);
}

TEST_F(Cli, ApplyKeepsTheHostsFilesModeOwnerAndLink)
{
    // The hosts file is a link to a file elsewhere, with its own mode and owner.
    const fs::path real = dir.path() / "real" / "hosts";
    test::writeBytes(real, "127.0.0.1 a.com\n");
    // The target has a mode and owner that differ from the defaults. Both must survive the write,
    // and the hosts path must stay a link.
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(::chown(real.c_str(), 1234, 5678), 0);
    fs::create_symlink(real, hostsPath());

    auto result = cli({"add", "b.com", "--no-www"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(hostsPath()));
    EXPECT_EQ(readBytes(real), kHeader + "127.0.0.1 a.com\n127.0.0.1 b.com\n");
    // stat follows the link, so the mode and ids checked here are the target's.
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask keeps the permission and special bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
}

TEST_F(Cli, ApplyWithAnUnreadableTextWritesNothing)
{
    writeHosts({"127.0.0.1 a.com"});
    // b.com is switched on with an end that does not read, so apply refuses as a whole.
    writeSiteList({"a.com=hosts", "b.com=garbage"});
    const auto before = state();
    auto result = cli({"apply"});
    EXPECT_EQ(result.exitCode, 1);
    // The message names the file, the 1-based line number and the site before giving the date
    // error.
    EXPECT_EQ(result.err, siteListPath().string() + ", строка 2, сайт «b.com»: 'garbage' is not a valid date and time\n");
    EXPECT_EQ(state(), before);

    // Without any file the list holds the error entry, whose text is no date either.
    fs::remove(hostsPath());
    fs::remove(siteListPath());
    result = cli({"apply"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(fs::exists(hostsPath()));
    EXPECT_FALSE(fs::exists(siteListPath()));
}

TEST_F(Cli, ClearResetsOnlyTheHostsFile)
{
    // a.com is blocked and b.com is off. clear must strip only the block lines.
    writeHosts({"# mine", "127.0.0.1 a.com"});
    writeSiteList({"a.com=hosts", "b.com=_hosts"});
    const std::string siteListBefore = siteList();
    auto result = cli({"clear"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, std::string(text::kCleared) + "\n");
    // The cleared file has a header worded differently from kHeader, keeps "# mine", and gains a
    // localhost line with two spaces. The stock-line cases below show that this localhost line is
    // added only when the file has none.
    const std::string cleared = "# Файл отредактирован с помощью программы Vorlentix\n"
                                "# https://vorlentix.example/\n\n# mine\n127.0.0.1  localhost\n";
    EXPECT_EQ(hosts(), cleared);
    EXPECT_EQ(siteList(), siteListBefore);
    // A second clear gives the same bytes.
    ASSERT_EQ(cli({"clear"}).exitCode, 0);
    EXPECT_EQ(hosts(), cleared);
    // The list is as before; the cleared file blocks nothing until the next apply, and says so.
    EXPECT_EQ(cli({"list"}).out, "[ ] a.com\t<постоянно>" + kNotLined + "[ ] b.com\t<постоянно>" + kOff +
                                     "Сайтов: 2, заблокировано: 0\n");
    // After apply, a.com's line is back, while the off b.com stays without one.
    ASSERT_EQ(cli({"apply"}).exitCode, 0);
    EXPECT_EQ(cli({"list"}).out, "[x] a.com\t<постоянно>\n[ ] b.com\t<постоянно>" + kOff +
                                     "Сайтов: 2, заблокировано: 1\n");
}

// A hosts file past what Chromium reads (32 MiB) is said after the counts and after each
// change while it stays that large, with what the browsers' policies (in a folder of the
// test's) make of it: none for an installed browser, then ours.
TEST_F(Cli, AHostsFileTooLargeForChromiumIsSaidWhileItIs)
{
    // A policy root in the temporary folder. The stub executable made under it below gives the
    // tool an installed browser to find.
    const fs::path policyRoot = dir.path() / "policy-root";
    Lines env = environment("ru_RU.UTF-8");
    env.push_back("VORLENTIX_BROWSER_POLICY_ROOT=" + policyRoot.string());
    // A local runner, because cli() builds its own environment and cannot take the extra
    // policy-root variable.
    const auto run = [&](const Lines& args) {
        Lines argv {VORLENTIX_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run(argv, env);
    };
    test::writeBytes(policyRoot / "usr/bin/chromium", "#!/bin/sh\n");
    fs::permissions(policyRoot / "usr/bin/chromium", fs::perms::owner_all);

    const std::string large = "Файл hosts больше 32 МБ.";
    const std::string passBy = "в обход блокировки";
    const std::string holds = "блокировка действует";
    // 32 << 20 is 33,554,432 bytes of "x". With the a.com line and "# " added, the file is a
    // little over 32 MiB.
    test::writeBytes(hostsPath(), "127.0.0.1 a.com\n# " + std::string(std::size_t {32} << 20, 'x') + "\n");
    writeSiteList({"a.com=hosts"});
    auto result = run({"list"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The size note comes right after the counts. Before policies are on, it warns that the block
    // is bypassed and gives the command that turns them on.
    EXPECT_TRUE(result.out.starts_with("[x] a.com\t<постоянно>\nСайтов: 1, заблокировано: 1\n" + large))
        << result.out;
    EXPECT_NE(result.out.find(passBy), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("sudo vorlentix-cli browser-policies on"), std::string::npos) << result.out;
    result = run({"add", "b.com", "--no-www"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // A writing command that leaves the file too large prints the note after its saved message.
    EXPECT_TRUE(result.out.starts_with(kSaved + "\n" + large)) << result.out;

    // With the policies on, the note says the block holds.
    ASSERT_EQ(run({"browser-policies", "on"}).exitCode, 0);
    result = run({"list"});
    EXPECT_NE(result.out.find(large), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(holds), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(passBy), std::string::npos) << result.out;

    // Back under the limit: nothing more to say.
    writeHosts({"127.0.0.1 a.com", "127.0.0.1 b.com"});
    result = run({"add", "c.com", "--no-www"});
    EXPECT_EQ(result.out, kSaved + "\n");
    EXPECT_EQ(run({"list"}).out.find(large), std::string::npos);
}

// What users tripped over, case by case: the files before, one command, what it says and
// the files after (nothing: as before).
TEST_F(Cli, CasesUsersTrippedOver)
{
    // The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
    // NUL-terminated even if it is truncated.
    char machine[256] = {};
    ASSERT_EQ(::gethostname(machine, sizeof machine - 1), 0);
    const std::string own = machine;
    // A stock localhost line with its aliases. It is never counted as a blocked site, and clear
    // keeps it as it is.
    const std::string stock = "127.0.0.1 localhost localhost.localdomain localhost4 localhost4.localdomain4";
    const std::string bad = "bad.com=31.02.2030 10:00";
    const std::string badNamed = "сайт «bad.com»: '31.02.2030 10:00' is not a valid date and time\n";
    const std::string saved = kSaved + "\n";
    // The mark for a stored row whose name the tool will not block.
    const std::string noSite = "\t(не имя сайта, в hosts не пишется)\n";
    struct Case {
        std::string name;
        Lines hosts;
        // An empty siteList means the file is not written at all, unlike writeHosts, which always
        // writes the hosts file.
        Lines siteList; // written with CR LF; empty: no file
        Lines args;
        int exitCode;
        std::string out;
        // The "@" shorthand keeps each expected stderr line short, since every row error starts
        // with the list's path and the line number.
        std::string err; // a line's leading "@" stands for the site list's path and ", строка "
        // If neither "after" is set, the case must leave the whole folder as it was. If either is
        // set, only the given file is compared.
        std::optional<std::string> siteListAfter = {};
        std::optional<std::string> hostsAfter = {};
        std::string locale = "ru_RU.UTF-8";
    };
    const Case cases[] = {
        // The name without www blocks too, as a row of its own.
        {"address bar paste", {}, {}, {"add", "https://www.youtube.com/watch?v=1"}, 0, saved, "",
         "www.youtube.com=hosts\nyoutube.com=hosts\n", kHeader + "127.0.0.1 www.youtube.com\n127.0.0.1 youtube.com\n"},
        {"inline comment with =", {"127.0.0.1 ads.example.com # ver=2"}, {}, {"add", "a.com", "--no-www"}, 0, saved, "",
         "a.com=hosts\n", kHeader + "127.0.0.1 ads.example.com # ver=2\n127.0.0.1 a.com\n"},
        {"trailing slash", {}, {}, {"add", "x.com/", "--no-www"}, 0, saved, "", "x.com=hosts\n", kHeader + "127.0.0.1 x.com\n"},
        {"port", {}, {}, {"add", "vk.com:443", "--no-www"}, 0, saved, "", "vk.com=hosts\n", kHeader + "127.0.0.1 vk.com\n"},
        {"scheme", {}, {}, {"add", "https://x.com", "--no-www"}, 0, saved, "", "x.com=hosts\n", kHeader + "127.0.0.1 x.com\n"},
        {"blanks around", {}, {}, {"add", " pad.com ", "--no-www"}, 0, saved, "", "pad.com=hosts\n", kHeader + "127.0.0.1 pad.com\n"},
        {"wildcard", {}, {}, {"add", "*.ads.com", "--no-www"}, 1, "", "Адрес сайта не может содержать «*».\n"},
        {"comment sign", {}, {}, {"add", "#c.com", "--no-www"}, 1, "", "Адрес сайта не может начинаться с «#».\n"},
        {"two names", {}, {}, {"add", "a b.com", "--no-www"}, 1, "", "Адрес сайта не может содержать пробелы.\n"},
        {"address and name", {}, {}, {"add", "127.0.0.1 y.com", "--no-www"}, 1, "", "Адрес сайта не может содержать пробелы.\n"},
        {"empty", {}, {}, {"add", "", "--no-www"}, 1, "", std::string(text::kNoSiteTyped) + "\n"},
        {"Unicode name", {}, {}, {"add", "сайт.рф", "--no-www"}, 0, saved, "", "xn--80aswg.xn--p1ai=hosts\n",
         kHeader + "127.0.0.1 xn--80aswg.xn--p1ai\n"},
        {"Unicode name listed", {"127.0.0.1 xn--80aswg.xn--p1ai"}, {}, {"list"}, 0,
         "[x] сайт.рф\t<постоянно>\nСайтов: 1, заблокировано: 1\n", ""},
        {"stock localhost line listed", {stock, "::1 localhost ip6-localhost ip6-loopback"}, {}, {"list"}, 0,
         "Сайтов: 0, заблокировано: 0\n", ""},
        {"stock localhost line cleared", {stock}, {}, {"clear"}, 0, std::string(text::kCleared) + "\n", "",
         std::nullopt,
         "# Файл отредактирован с помощью программы Vorlentix\n# https://vorlentix.example/\n\n" + stock + "\n"},
        {"own host name listed", {"127.0.0.1 " + own}, {}, {"list"}, 0, "Сайтов: 0, заблокировано: 0\n", ""},
        {"own host name cleared", {"127.0.0.1 " + own}, {}, {"clear"}, 0, std::string(text::kCleared) + "\n", "",
         std::nullopt,
         "# Файл отредактирован с помощью программы Vorlentix\n# https://vorlentix.example/\n\n127.0.0.1 " + own +
             "\n127.0.0.1  localhost\n"},
        // It blocks as far as its line does (the hosts file holding it makes the row permanent).
        {"unreadable date listed", {"127.0.0.1 good.com"}, {"good.com=hosts", bad}, {"list"}, 1,
         "[x] good.com\t<постоянно>\n[ ] bad.com\t31.02.2030 10:00\t(дата не читается)\nСайтов: 2, заблокировано: 1\n",
         "@2, " + badNamed},
        {"unreadable date: another row removed", {}, {"good.com=hosts", bad}, {"remove", "good.com"}, 1, "",
         "@2, " + badNamed},
        {"unreadable date: add", {}, {"good.com=hosts", bad}, {"add", "new.com", "--no-www"}, 1, "", "@2, " + badNamed},
        {"unreadable date: its row removed", {}, {"good.com=hosts", bad}, {"remove", "bad.com"}, 0, saved, "",
         "good.com=hosts\n", kHeader + "127.0.0.1 good.com\n"},
        {"unreadable date: its row disabled", {}, {"good.com=hosts", bad}, {"disable", "bad.com"}, 0, saved, "",
         "good.com=hosts\nbad.com=_31.02.2030 10:00\n", kHeader + "127.0.0.1 good.com\n"},
        {"unreadable date: its row edited", {}, {"good.com=hosts", bad}, {"add", "bad.com", "--no-www"}, 0, saved, "",
         "good.com=hosts\nbad.com=hosts\n", kHeader + "127.0.0.1 good.com\n127.0.0.1 bad.com\n"},
        {"temporary block under another locale", {"127.0.0.1 t.com"}, {"t.com=" + kFutureShown}, {"apply"}, 0, saved,
         "", "t.com=" + kFuture + "\n", kHeader + "127.0.0.1 t.com\n", "C"},
        {"pasted row with =", {"127.0.0.1 www.youtube.com/watch?v=1=hosts"}, {"www.youtube.com/watch?v=1=hosts"},
         {"remove", "www.youtube.com/watch?v"}, 0, saved, "", "",
         kHeader + "127.0.0.1 www.youtube.com/watch?v=1=hosts\n"},
        {"same site twice", {"127.0.0.1 x.com"}, {"x.com=hosts"}, {"add", "x.com", "--no-www"}, 0, saved, "", "x.com=hosts\n",
         kHeader + "127.0.0.1 x.com\n"},
        // Rows of older lists that break the site rule: listed, marked and named, never
        // written to the hosts file, and reached by what the list shows.
        {"rows that are no site listed", {"127.0.0.1 good.com"},
         {"a.com b.com=hosts", "c.com#x=hosts", "e.com\tf.com=hosts", "localhost=hosts", own + "=hosts",
          "*.ads.com=hosts", "1.2.3.4=hosts", "n"s + '\0' + "ul.com=hosts", "good.com=hosts"},
         {"list"}, 1,
         "[ ] a.com b.com\t<постоянно>" + noSite + "[ ] c.com#x\t<постоянно>" + noSite +
             "[ ] e.com\\x09f.com\t<постоянно>" + noSite + "[ ] localhost\t<постоянно>" + noSite + "[ ] " + own +
             "\t<постоянно>" + noSite + "[ ] *.ads.com\t<постоянно>" + noSite + "[ ] 1.2.3.4\t<постоянно>" + noSite +
             "[ ] n\\x00ul.com\t<постоянно>" + noSite + "[x] good.com\t<постоянно>\nСайтов: 9, заблокировано: 1\n",
         "@1, сайт «a.com b.com»: Адрес сайта не может содержать пробелы.\n"
         "@2, сайт «c.com#x»: «c.com#x» — не имя сайта. Имя сайта в нём: «c.com».\n"
         "@3, сайт «e.com\\x09f.com»: Адрес сайта не может содержать пробелы.\n"
         "@4, сайт «localhost»: Имя «localhost» — это сам компьютер, его не блокируют.\n"
         "@5, сайт «" + own + "»: Имя «" + own + "» — это сам компьютер, его не блокируют.\n"
         "@6, сайт «*.ads.com»: Адрес сайта не может содержать «*».\n"
         "@7, сайт «1.2.3.4»: «1.2.3.4» — это IP-адрес. Файл hosts блокирует только имена сайтов.\n"
         "@8, сайт «n\\x00ul.com»: " + std::string(text::kSiteHasControlChars) + "\n"},
        {"row that is no site: apply", {}, {"good.com=hosts", "a.com b.com=hosts"}, {"apply"}, 1, "",
         "@2, сайт «a.com b.com»: Адрес сайта не может содержать пробелы.\n"},
        {"row that is no site: switched off", {}, {"good.com=hosts", "a.com b.com=hosts"}, {"disable", "a.com b.com"}, 0,
         saved, "", "good.com=hosts\na.com b.com=_hosts\n", kHeader + "127.0.0.1 good.com\n"},
        {"row that is no site: removed", {}, {"good.com=hosts", "a.com b.com=hosts"}, {"remove", "a.com b.com"}, 0,
         saved, "", "good.com=hosts\n", kHeader + "127.0.0.1 good.com\n"},
        {"NUL in a row: removed by what is listed", {}, {"good.com=hosts", "n"s + '\0' + "ul.com=hosts"},
         {"remove", "n\\x00ul.com"}, 0, saved, "", "good.com=hosts\n", kHeader + "127.0.0.1 good.com\n"},
        {"address in the hosts file is the user's", {"127.0.0.1 1.2.3.4"}, {}, {"list"}, 0,
         "Сайтов: 0, заблокировано: 0\n", ""},
        {"odd punycode listed as stored", {"127.0.0.1 xn--a.com"}, {}, {"list"}, 0,
         "[x] xn--a.com\t<постоянно>\nСайтов: 1, заблокировано: 1\n", ""},
        {"odd punycode removed by what is listed", {"127.0.0.1 xn--a.com"}, {}, {"remove", "xn--a.com"}, 0, saved, "",
         "", kHeader},
        {"mixed scripts listed in ASCII", {"127.0.0.1 xn--pypal-4ve.com"}, {}, {"list"}, 0,
         "[x] xn--pypal-4ve.com\t<постоянно>\nСайтов: 1, заблокировано: 1\n", ""},
        {"symbol listed in ASCII", {"127.0.0.1 xn--i-7iq.ws"}, {}, {"list"}, 0,
         "[x] xn--i-7iq.ws\t<постоянно>\nСайтов: 1, заблокировано: 1\n", ""},
        {"symbol removed by what is listed", {"127.0.0.1 xn--i-7iq.ws"}, {}, {"remove", "xn--i-7iq.ws"}, 0, saved, "",
         "", kHeader},
        {"same site, other spelling", {}, {"x.com=_hosts"}, {"add", "https://X.COM/", "--until", "01.07.2099 10:00", "--no-www"}, 0,
         saved, "", "X.COM=2099-07-01 10:00\n", kHeader + "127.0.0.1 X.COM\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from scratch. writeHosts recreates etc, since writeBytes makes missing
        // parent folders, as the link test relies on too.
        fs::remove_all(winDir);
        fs::remove_all(programDir);
        fs::create_directories(programDir);
        writeHosts(c.hosts);
        if (!c.siteList.empty())
            writeSiteList(c.siteList);
        const auto before = state();
        auto result = cli(c.args, c.locale);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        std::string err;
        for (std::size_t start = 0; start < c.err.size();) {
            // If the last line has no newline, find gives npos. min() caps it at size-1, so the
            // final line still runs to the end. For example, "@2, x\n" becomes the list's path,
            // then ", строка " and "2, x\n".
            const std::size_t end = std::min(c.err.find('\n', start), c.err.size() - 1) + 1;
            const std::string line = c.err.substr(start, end - start);
            err += line[0] == '@' ? siteListPath().string() + ", строка " + line.substr(1) : line;
            start = end;
        }
        EXPECT_EQ(result.err, err);
        // Without any "after" value, the whole folder must be unchanged, lock file aside.
        if (!c.siteListAfter && !c.hostsAfter) {
            EXPECT_EQ(state(), before);
        }
        if (c.siteListAfter) {
            EXPECT_EQ(siteList(), *c.siteListAfter);
        }
        if (c.hostsAfter) {
            EXPECT_EQ(hosts(), *c.hostsAfter);
        }
    }
}

TEST_F(Cli, UsageErrors)
{
    writeHosts({"127.0.0.1 a.com"});
    const auto before = state();
    // Each case must exit 2 before doing anything: an unknown or upper-case command, a missing
    // value, a stray argument, conflicting --until and --weekly, or an option the command does not
    // take.
    const Lines cases[] = {
        {},
        {"bogus"},
        {"LIST"},
        {"add"},
        {"add", "a.com", "--until"},
        {"add", "a.com", "--bogus"},
        {"add", "a.com", "b.com"},
        {"add", "a.com", "--weekly"},
        {"add", "a.com", "--until", "01.07.2099 10:00", "--weekly", "mon 10:00-11:00"},
        {"add", "a.com", "--weekly", "mon 10:00-11:00", "--until", "01.07.2099 10:00"},
        {"add", "a.com", "--interval", "5"},
        {"add", "a.com", "--off", "--ansi"},
        {"remove", "a.com", "--no-www"},
        {"remove"},
        {"enable"},
        {"disable", "a.com", "--off"},
        {"list", "extra"},
        {"apply", "a.com"},
        {"clear", "--off"},
        {"watch", "--interval", "0"},
        {"watch", "--interval", "x"},
        {"watch", "--interval", "-5"},
        {"watch", "--interval"},
        {"watch", "--off"},
        {"add", "a.com", "--only"},
        {"apply", "--only"},
        {"uninstall-hosts", "--bogus"},
        {"--version", "extra"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        auto result = cli(args);
        // Exit code 2 is kept for usage, apart from 1 for refused or failed commands.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        // The usage names every command.
        for (const char* command : {"list", "add SITE", "remove SITE", "enable SITE", "disable SITE", "apply",
                                    "clear", "repair", "watch", "uninstall-hosts", "--version"})
            EXPECT_NE(result.err.find(std::string("vorlentix-cli ") + command), std::string::npos) << command;
    }
    EXPECT_EQ(state(), before);
}

// The tool run by an ordinary user reads the files for `list`; every change goes to the
// keeper, and without one it says how to start it and touches nothing, even where that
// user could write. `watch` is root's.
TEST_F(Cli, WithoutRootChangesGoThroughTheKeeper)
{
    writeHosts({"127.0.0.1 a.com"});
    // t.com is pending. The non-root list only has to read the files and show a.com as blocked.
    writeSiteList({"a.com=hosts", "t.com=" + kFuture});
    // The user's own copy of the tool, and folders that user may read and write.
    const fs::path tool = dir.path() / "vorlentix-cli";
    // A copy of the tool inside the temporary folder, so the unprivileged user reaches it whatever
    // the build folder's permissions are.
    fs::copy_file(VORLENTIX_CLI, tool);
    for (const auto& item : fs::recursive_directory_iterator(dir.path()))
        fs::permissions(item.path(), item.is_directory() ? fs::perms::all : fs::perms(0666));
    fs::permissions(tool, fs::perms(0755));
    fs::permissions(dir.path(), fs::perms::all);
    const auto before = state();
    Lines env = environment("ru_RU.UTF-8");
    // A name no keeper owns, whatever this machine runs.
    env.push_back("VORLENTIX_KEEPER_BUS_NAME=example.vorlentix.keeper1.absent");

    const Lines commands[] = {{"list"}, {"add", "b.com"}, {"remove", "a.com"}, {"enable", "a.com"},
                              {"disable", "a.com"}, {"apply"}, {"clear"}, {"watch", "--interval", "1"}};
    // The same commands are run under two ways of dropping to uid 65534.
    for (const char* runner : {"setpriv", "runuser"}) {
        for (const auto& args : commands) {
            SCOPED_TRACE(std::string(runner) + " " + args[0]);
            Lines argv = std::string(runner) == "setpriv"
                             ? Lines{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tool}
                             : Lines{"/usr/sbin/runuser", "-u", "nobody", "--", tool};
            argv.insert(argv.end(), args.begin(), args.end());
            auto result = test::run(argv, env);
            // list reads directly, watch refuses outright, and every writing command goes to the
            // keeper and fails with no stdout.
            if (args[0] == "list") {
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_NE(result.out.find("[x] a.com"), std::string::npos) << result.out;
            } else if (args[0] == "watch") {
                EXPECT_EQ(result.exitCode, 1);
                EXPECT_EQ(result.err, std::string(text::kAdminRequired) + "\n");
            } else {
                EXPECT_EQ(result.exitCode, 1);
                EXPECT_EQ(result.out, "");
                EXPECT_NE(result.err.find("не отвечает. Включите и запустите её: «sudo systemctl enable --now vorlentixd»"),
                          std::string::npos)
                    << result.err;
            }
        }
    }
    // One snapshot for all sixteen runs shows that none of them changed a file.
    EXPECT_EQ(state(), before);
}

// watch takes the keeper's look, reading both files afresh each time.
class Watch : public Cli {
protected:
    // Runs `watch --interval 1` for up to `seconds` or until the hosts file changes.
    bool hostsChangesWithin(int seconds)
    {
        // Content is compared rather than mtime, so a rewrite of identical bytes counts as no
        // change.
        const std::string before = hosts();
        // The tool runs in the background as a separate process, so this test can poll the file
        // while it works.
        pid_t pid = test::spawn({VORLENTIX_CLI, "watch", "--interval", "1"}, environment("ru_RU.UTF-8"));
        EXPECT_GT(pid, 0);
        bool changed = false;
        // Polls every 100 ms and stops early at the first change. A deadline that passes without a
        // change returns false.
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
             !changed && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            changed = hosts() != before;
        }
        ::kill(pid, SIGINT);
        test::waitExit(pid);
        return changed;
    }
};

// A pending block is no reason to write: a line added by hand meanwhile stays.
TEST_F(Watch, KeepsALineAddedByHandWhileABlockPends)
{
    // t.com's line is already there and a handmade line has been added. The test expects watch to
    // leave the file as it is, since nothing needs taking out.
    writeHosts({"127.0.0.1 t.com", "127.0.0.1 handmade.example"});
    writeSiteList({"t.com=" + kFuture, "a.com=_hosts"});
    const auto before = state();
    // Three seconds give the 1-second watch several rounds in which to write, if it were going to.
    EXPECT_FALSE(hostsChangesWithin(3));
    EXPECT_EQ(state(), before);
}

TEST_F(Watch, TakesTheLineOfAnExpiredBlockOut)
{
    // t.com has ended but still has its line, so watch must rewrite the file without it.
    writeHosts({"127.0.0.1 t.com", "127.0.0.1 a.com"});
    writeSiteList({"t.com=" + kPast, "a.com=hosts"});
    ASSERT_TRUE(hostsChangesWithin(10));
    EXPECT_EQ(hosts(), kHeader + "127.0.0.1 a.com\n");
    // Watch changes only the hosts file; the ended row stays in SiteList.dat with its ISO end.
    EXPECT_EQ(siteList(), "t.com=" + kPast + "\na.com=hosts\n");
}

TEST_F(Watch, StaysQuietWithNothingPending)
{
    writeHosts({"127.0.0.1 a.com"});
    // The hosts file already matches the list: the ended t.com has no line and a.com has its line.
    // Watch therefore must not write.
    writeSiteList({"t.com=" + kPast, "a.com=hosts"});
    const auto before = state();
    EXPECT_FALSE(hostsChangesWithin(3));
    EXPECT_EQ(state(), before);
}

} // namespace
} // namespace vorlentix

// Stand-ins for everything the window controller talks to: a view that records every call
// and plays the user's part in modal boxes and the editor, a scripted fetcher, a recording
// launcher and a dispatcher whose queues the test runs by hand.
#pragma once

#include "app/dispatcher.h"
#include "app/main_view.h"
#include "app/site_editor.h"
#include "keeper/keeper_link.h"
#include "online/fetcher.h"
#include "online/launcher.h"
#include "online/signature.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlentix::test {

// What the user does in the editor; true for a dialog closed through an accepted OK.
using EditorScript = std::function<bool(app::SiteEditor&)>;

// A script that types `site` and presses OK once.
inline EditorScript typeAndOk(std::string site)
{
    // That site alone: the www row has tests of its own.
    return [site](app::SiteEditor& editor) {
        editor.setSite(site);
        editor.setAlsoWww(false);
        return editor.pressOk();
    };
}

inline EditorScript cancel()
{
    return [](app::SiteEditor&) { return false; };
}

class RecordingView final : public app::MainView {
public:
    // Every call, in order, as one readable line.
    std::vector<std::string> calls;
    std::deque<EditorScript> editorScripts;
    // Runs while a message box is open, as a timer would fire under a modal box.
    std::function<void(const app::Message&)> duringMessage;
    std::vector<app::Message> messages;
    // The user's answers to "Да / Нет / Отмена" questions, in order; none left: a failure.
    std::deque<app::Answer> answers;
    bool tray = true;
    int selected = -1;
    // The rows as the view was told of them, held against the model's count: a view that
    // keeps its own count (a virtual list) relies on these calls adding up.
    std::function<int()> modelRows = [] { return 0; };
    int knownRows = 0;

    // The calls since the last take.
    std::vector<std::string> take() { return std::exchange(calls, {}); }

    void rowsReset() override
    {
        calls.push_back("rowsReset");
        knownRows = modelRows();
    }
    void rowsInserted(int first, int count) override
    {
        record("rowsInserted", first, count);
        EXPECT_LE(first, knownRows);
        knownRows += count;
        EXPECT_EQ(knownRows, modelRows()) << "inserted rows do not add up";
    }
    void rowsRemoved(int first, int count) override
    {
        record("rowsRemoved", first, count);
        EXPECT_LE(first + count, knownRows);
        knownRows -= count;
        EXPECT_EQ(knownRows, modelRows()) << "removed rows do not add up";
    }
    void rowsChanged(int first, int count) override
    {
        record("rowsChanged", first, count);
        EXPECT_LE(first + count, knownRows) << "a change to rows the view was not told of";
    }
    int selectedRow() const override { return selected; }
    void selectRow(int row) override
    {
        selected = row;
        record("selectRow", row);
        EXPECT_LT(row, knownRows);
    }
    void setCaption(const std::string& caption) override { calls.push_back("caption " + caption); }
    void setStatusText(app::StatusPanel panel, const std::string& text) override
    {
        calls.push_back((panel == app::StatusPanel::Counts ? "counts " : "note ") + text);
    }
    void setRowCommandsEnabled(bool enabled) override { calls.push_back(enabled ? "rowCommands on" : "rowCommands off"); }
    void setProgress(bool visible, std::int64_t position, std::int64_t maximum) override
    {
        calls.push_back("progress " + std::string(visible ? "shown " : "hidden ") + std::to_string(position) + "/"
                        + std::to_string(maximum));
    }
    void setTrayHint(const std::string& hint) override { calls.push_back("hint " + hint); }
    void showBalloon(const app::Balloon& b) override
    {
        calls.push_back("balloon " + b.title + "|" + b.text + "|" + std::to_string(static_cast<int>(b.type)) + "|"
                        + std::to_string(b.ms)
                        + (b.cancelPrevious ? "|cancel" : ""));
    }
    void hideToTray() override { calls.push_back("hide"); }
    void showFromTray() override { calls.push_back("show"); }
    void showMessage(const app::Message& message) override
    {
        messages.push_back(message);
        calls.push_back("message " + message.caption + "|" + message.text);
        if (duringMessage)
            duringMessage(message);
    }
    app::Answer askYesNoCancel(const app::Message& message) override
    {
        messages.push_back(message);
        calls.push_back("ask " + message.caption + "|" + message.text);
        if (answers.empty()) {
            ADD_FAILURE() << "a question without a scripted answer";
            return app::Answer::Cancel;
        }
        const app::Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool trayAvailable() const override { return tray; }
    bool runEditor(app::SiteEditor& editor) override
    {
        calls.push_back("editor " + editor.caption());
        if (editorScripts.empty()) {
            ADD_FAILURE() << "the editor opened without a script";
            return false;
        }
        EditorScript script = std::move(editorScripts.front());
        editorScripts.pop_front();
        return script(editor);
    }
    void adsNavigate(const std::string& url) override { calls.push_back("adsNavigate " + url); }
    void adsRefresh() override { calls.push_back("adsRefresh"); }
    void adsLayout(const app::AdsLayout& l) override
    {
        calls.push_back("adsLayout " + std::string(l.visible ? "shown " : "hidden ") + std::to_string(l.width) + "x"
                        + std::to_string(l.height) + " window " + std::to_string(l.windowWidth) + "x"
                        + std::to_string(l.windowHeight));
    }
    void setAdsTimer(bool running) override { calls.push_back(running ? "adsTimer on" : "adsTimer off"); }
    void openUrl(const std::string& url) override { calls.push_back("openUrl " + url); }
    void quit() override { calls.push_back("quit"); }

private:
    void record(const char* what, int a) { calls.push_back(std::string(what) + " " + std::to_string(a)); }
    void record(const char* what, int a, int b)
    {
        calls.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b));
    }
};

// Answers each address with its scripted result; an address without one cannot connect.
class FakeFetcher final : public online::Fetcher {
public:
    std::map<std::string, online::FetchResult> replies;
    std::vector<online::FetchRequest> requests;
    // A server that sends no length reports a total of 0.
    bool announceLength = true;

    void serve(const std::string& url, std::string body)
    {
        online::FetchResult result;
        result.outcome = online::FetchResult::Outcome::Done;
        result.status = 200;
        result.body = std::move(body);
        replies[url] = std::move(result);
    }
    void fail(const std::string& url, online::FetchResult::Outcome outcome, int status = 0)
    {
        online::FetchResult result;
        result.outcome = outcome;
        result.status = status;
        replies[url] = std::move(result);
    }
    std::vector<std::string> urls() const
    {
        std::vector<std::string> out;
        for (const auto& request : requests)
            out.push_back(request.url);
        return out;
    }

    online::FetchResult fetch(const online::FetchRequest& request, const online::FetchProgress& progress) override
    {
        requests.push_back(request);
        const auto reply = replies.find(request.url);
        if (reply == replies.end())
            return {};
        online::FetchResult result = reply->second;
        if (!result.ok())
            return result;
        result.size = result.body.size();
        result.sha256 = online::sha256Hex(result.body);
        if (!request.targetFile.empty()) {
            // Half, then all, as a real transfer reports its blocks.
            if (progress) {
                const std::uint64_t total = announceLength ? result.size : 0;
                progress(result.size / 2, total);
                progress(result.size, total);
            }
            std::ofstream out(std::filesystem::path(std::u8string(request.targetFile.begin(), request.targetFile.end())),
                              std::ios::binary | std::ios::trunc);
            out << result.body;
            result.body.clear();
        }
        return result;
    }
};

// Checks the package's bytes as they lie when it is started, as the real one does, and
// records what it started (or answers `answer` when set).
class FakeLauncher final : public online::Launcher {
public:
    std::vector<std::string> started;
    std::vector<std::string> workingDirs;
    std::optional<online::PackageStart> answer;
    online::PackageStart startPackage(const std::string& packagePath, std::string_view digest,
                                      const std::string& workingDir) override
    {
        if (answer)
            return *answer;
        std::ifstream in(std::filesystem::path(std::u8string(packagePath.begin(), packagePath.end())), std::ios::binary);
        if (!in.is_open())
            return online::PackageStart::NotStarted;
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!online::sameDigest(online::sha256Hex(bytes), digest))
            return online::PackageStart::Refused;
        started.push_back(packagePath);
        workingDirs.push_back(workingDir);
        return online::PackageStart::Started;
    }
};

// A keeper that records what it is handed and refuses when told to. `onCall` plays its
// write (the test changes the files there, as the keeper would).
class FakeKeeper final : public keeper::KeeperLink {
public:
    std::vector<std::string> calls;
    std::optional<std::string> refusal;
    std::function<void()> onCall;

    // The locks it tells the window of; the lock requests of the last apply.
    std::vector<keeper::LockedRow> lockRows;
    std::vector<std::string> lockSites;

    std::vector<keeper::LockedRow> locks() override { return lockRows; }
    void applyList(std::string_view siteListText, const DateFormat&, const std::vector<std::string>& sites) override
    {
        lockSites = sites;
        answer("apply " + std::string(siteListText));
    }
    void clearHosts() override { answer("clear"); }
    void repairHosts() override { answer("repair"); }
    std::string run(const keeper::SiteCommand&, const DateFormat&) override
    {
        answer("run");
        return {};
    }

private:
    void answer(std::string call)
    {
        calls.push_back(std::move(call));
        if (refusal)
            throw keeper::KeeperError(*refusal);
        if (onCall)
            onCall();
    }
};

// Nothing runs until the test says so: background work and posted tasks wait in queues.
class ManualDispatcher final : public app::Dispatcher {
public:
    std::deque<std::function<void()>> background;
    std::deque<std::function<void()>> posted;

    void runInBackground(std::function<void()> work) override { background.push_back(std::move(work)); }
    void postToWindow(std::function<void()> task) override { posted.push_back(std::move(task)); }

    bool idle() const { return background.empty() && posted.empty(); }
    // Runs the background work queued so far; what it posts stays queued.
    void runBackground()
    {
        while (!background.empty()) {
            auto work = std::move(background.front());
            background.pop_front();
            work();
        }
    }
    void runPosted()
    {
        while (!posted.empty()) {
            auto task = std::move(posted.front());
            posted.pop_front();
            task();
        }
    }
    void runAll()
    {
        while (!idle()) {
            runBackground();
            runPosted();
        }
    }
};

// The test variables the update code reads on each use.
inline void setVariable(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
#endif
}

} // namespace vorlentix::test

#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "launcher_harness.h"

namespace kalvento::testing {

// The outcome of one script run in a page.
struct Evaluation {
    bool done = false;
    std::string value;  // the result as JavaScript's String() gives it
    std::string error;  // set when the script threw or could not run
};

// Starts a script in the view's page and returns at once: a script that opens a dialog only
// completes once the dialog is answered.
std::shared_ptr<Evaluation> startScript(WebKitWebView* view, const std::string& script);
// The same for the body of an async function, whose awaited result is the value.
std::shared_ptr<Evaluation> startAsyncFunction(WebKitWebView* view, const std::string& body);
// Runs a script to its end (at most 5 s of the harness's main loop): its result, else
// "<error: …>" or "<still running>"; "" without a view.
std::string runScript(LauncherHarness& harness, WebKitWebView* view, const std::string& script);

// The view's address; "" before it has one.
std::string viewURI(WebKitWebView* view);
// Spins until the view shows url loaded, with something in its body (the empty page the
// engine starts on has the same address). Generous: the whole suite runs in parallel,
// each test with its own web engine.
bool waitForLoadedPage(LauncherHarness& harness, WebKitWebView* view, const std::string& url);

// Kills this process's web engine processes, as a crash would end them; whether there was one.
bool killWebProcesses();

// The names in a folder; none when it cannot be read.
std::set<std::string> namesIn(const std::filesystem::path& folder);
// How many of the lines are exactly line.
long countOf(const std::vector<std::string>& lines, const std::string& line);
bool anyStartsWith(const std::vector<std::string>& lines, const std::string& prefix);

}  // namespace kalvento::testing

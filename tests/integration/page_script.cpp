#include "page_script.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/gobject_ptr.h"

namespace kalvento::testing {

namespace {

void finishEvaluation(GObject* source, GAsyncResult* async, gpointer data, bool function) {
    std::unique_ptr<std::shared_ptr<Evaluation>> owner(
        static_cast<std::shared_ptr<Evaluation>*>(data));
    Evaluation& evaluation = **owner;
    platform::GErrorPtr error;
    auto* view = WEBKIT_WEB_VIEW(source);
    auto value = platform::GObjectPtr<JSCValue>::adopt(
        function ? webkit_web_view_call_async_javascript_function_finish(view, async, error.out())
                 : webkit_web_view_evaluate_javascript_finish(view, async, error.out()));
    if (value) {
        platform::GCharsPtr text(jsc_value_to_string(value.get()));
        evaluation.value = text ? text.get() : "";
    } else {
        evaluation.error = error ? error.get()->message : "no result";
    }
    evaluation.done = true;
}

}  // namespace

std::shared_ptr<Evaluation> startScript(WebKitWebView* view, const std::string& script) {
    auto evaluation = std::make_shared<Evaluation>();
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            finishEvaluation(source, async, data, false);
        },
        new std::shared_ptr<Evaluation>(evaluation));
    return evaluation;
}

std::shared_ptr<Evaluation> startAsyncFunction(WebKitWebView* view, const std::string& body) {
    auto evaluation = std::make_shared<Evaluation>();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            finishEvaluation(source, async, data, true);
        },
        new std::shared_ptr<Evaluation>(evaluation));
    return evaluation;
}

std::string runScript(LauncherHarness& harness, WebKitWebView* view, const std::string& script) {
    if (view == nullptr) {
        return "";
    }
    auto evaluation = startScript(view, script);
    if (!harness.spinUntil([&] { return evaluation->done; }, std::chrono::seconds(5))) {
        return "<still running>";
    }
    return evaluation->error.empty() ? evaluation->value : "<error: " + evaluation->error + ">";
}

std::string viewURI(WebKitWebView* view) {
    const char* current = webkit_web_view_get_uri(view);
    return current != nullptr ? current : "";
}

bool waitForLoadedPage(LauncherHarness& harness, WebKitWebView* view, const std::string& url) {
    return harness.spinUntil(
        [&] {
            return viewURI(view) == url && !webkit_web_view_is_loading(view) &&
                   runScript(harness, view,
                             "document.readyState === 'complete' && document.body !== null && "
                             "document.body.childElementCount > 0") == "true";
        },
        std::chrono::seconds(30));
}

bool killWebProcesses() {
    bool killed = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string status = readFile(entry.path() / "status");
        if (status.find("WebKitWebProces") != std::string::npos &&
            status.find("PPid:\t" + std::to_string(::getpid()) + "\n") != std::string::npos) {
            killed = ::kill(std::stoi(name), SIGKILL) == 0 || killed;
        }
    }
    return killed;
}

std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

long countOf(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
}

}  // namespace kalvento::testing

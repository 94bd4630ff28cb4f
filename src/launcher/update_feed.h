#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace kalvento::launcher {

// The update feed is one small JSON object:
//
//     {"version":"0.2.0","url":"https://example.org/kalvento/download"}
//
// "version" is required: 1 to 4 dot-separated non-negative integers ("1", "1.2",
// "1.2.3", "1.2.3.4"), optionally preceded by a lowercase "v". Anything else makes
// the feed malformed. "url" is optional and, when present, must be a string; it is
// the download page offered to the user, and only ever opened when it is an http
// or https address.
struct UpdateFeed {
    std::vector<int> version;
    std::optional<std::string> downloadPage;

    bool operator==(const UpdateFeed&) const = default;
};

std::optional<std::vector<int>> parseVersion(std::string_view text);
// "1.2.3" for {1, 2, 3}.
std::string formatVersion(const std::vector<int>& version);
// Negative, zero or positive as a is older than, equal to or newer than b;
// missing components count as 0, so "1.2" equals "1.2.0".
int compareVersions(const std::vector<int>& a, const std::vector<int>& b);
// nullopt when the text is not JSON, not an object, or breaks the rules above.
std::optional<UpdateFeed> parseUpdateFeed(std::string_view json);

// True for an absolute http or https address with a host.
bool isWebAddress(std::string_view address);

enum class UpdateVerdict { upToDate, newer, failed, notConfigured };

// Why a check failed, apart from transport errors (which bring their own message).
enum class UpdateFailure { invalidResponse, httpStatus, invalidFeedAddress };
std::string updateFailureReason(UpdateFailure failure, unsigned httpStatus = 0);

struct UpdateOutcome {
    UpdateVerdict verdict = UpdateVerdict::failed;
    std::optional<UpdateFeed> feed;
    std::string failureReason;  // only for UpdateVerdict::failed
};

// What a finished HTTP exchange means. bodyTruncated: the body was larger than
// the reader accepts, so it cannot be a valid feed. A feed older than our own
// version counts as up to date.
UpdateOutcome judgeUpdateResponse(unsigned httpStatus, std::string_view body, bool bodyTruncated,
                                  std::string_view ownVersion);

// The download page that button 0 of the verdict's dialog opens, if it offers one.
std::optional<std::string> offeredDownloadPage(UpdateVerdict verdict,
                                               const std::optional<UpdateFeed>& feed);

// The dialog that reports the verdict to the user.
platform::DialogSpec updateDialog(UpdateVerdict verdict, const std::string& ownVersion,
                                  const std::optional<UpdateFeed>& feed,
                                  const std::string& failureReason);

}  // namespace kalvento::launcher

#include "window/download_notification.h"

namespace kalvento::window {

platform::NotificationSpec downloadNotification(const std::string& fileName,
                                                const std::string& folderName,
                                                const std::string& fileURI) {
    using Kind = platform::NotificationAction::Kind;
    return {.id = "download:" + fileURI,
            .title = "Download voltooid",
            .body = fileName + " staat in " + folderName + ".",
            .defaultAction = {Kind::openURI, fileURI},
            .buttons = {{"Map tonen", {Kind::showItem, fileURI}}}};
}

}  // namespace kalvento::window

// The window's downloads as the rest of the window and the launcher reach them: what runs, the
// quit's cancel, and saving a document the view shows itself.
#include <webkit2/webkit2.h>

#include "window/document_bar.h"
#include "window/document_types.h"
#include "window/download.h"
#include "window/main_window.h"
#include "window/navigation.h"
#include "window/window_delegate.h"

namespace kalvento::window {

std::vector<std::string> MainWindow::runningDownloadNames() const {
    return downloads_ ? downloads_->runningNames() : std::vector<std::string>();
}

void MainWindow::cancelDownloadsForQuit() {
    if (downloads_) {
        downloads_->cancelAllForQuit();
    }
}

void MainWindow::nameNextDownload(const std::string& url, std::string name) {
    if (downloads_) {
        downloads_->nameNext(url, std::move(name));
    }
}

void MainWindow::navigationLeftForBrowser(const std::string& address) {
    if (downloads_) {
        downloads_->navigationLeftForBrowser(address);
    }
}

// The document is fetched from the server once more, as a download of its own: the engine's
// viewer holds only a copy under an address of its own (blob:webkit-pdfjs-viewer:...), and the
// server's answer brings its digest along.
void MainWindow::saveShownDocument() {
    auto delegate = delegate_.lock();
    if (!delegate || !downloads_ || !documentBar_) {
        return;
    }
    const std::optional<ShownDocument> document = documentBar_->shownDocument();
    if (!document || !isLocalApplicationURL(delegate->serverAddress(), document->url) ||
        !delegate->serverRunning()) {
        return;
    }
    downloads_->nameNext(document->url, shownDocumentSaveName(document->dispositionFileName,
                                                              document->url, document->mimeType));
    auto download = platform::GObjectPtr<WebKitDownload>::adopt(
        webkit_web_view_download_uri(webView_, document->url.c_str()));
}

void MainWindow::returnToApplication() {
    auto delegate = delegate_.lock();
    if (webView_ == nullptr || !delegate || delegate->quitting()) {
        return;
    }
    if (webkit_web_view_can_go_back(webView_)) {
        goBackOrForward(false);
    } else {
        loadServerPage();
    }
}

}  // namespace kalvento::window

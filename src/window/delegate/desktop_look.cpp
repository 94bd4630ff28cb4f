// The delegate's part in how Kalvento looks on the desktop: the windows' icon
// and the desktop's colour scheme, taken up once at the launch, before any
// window or alert is made.
#include "launcher/administration_app_delegate.h"
#include "platform/color_scheme.h"
#include "window/window_icons.h"

namespace kalvento::launcher {

void AdministrationAppDelegate::followDesktopLook() {
    if (context_.resourceFolder) {
        window::useBundleWindowIcons(*context_.resourceFolder / "icons");
    }
    if (!colorScheme_) {
        colorScheme_ = std::make_unique<platform::DesktopColorScheme>();
    }
}

}  // namespace kalvento::launcher

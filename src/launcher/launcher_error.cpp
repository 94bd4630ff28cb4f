#include "launcher/launcher_error.h"

namespace kalvento::launcher {

const std::string& LauncherError::errorDescription() const {
    static const std::string incompleteBundleText =
        "De programmabestanden zijn onvolledig. Installeer Kalvento opnieuw.";
    // The range is fixed wording, not built from the port constants.
    static const std::string noPortText = "Geen vrije lokale poort gevonden tussen 3210 en 3219.";
    return case_ == Case::incompleteBundle ? incompleteBundleText : noPortText;
}
}  // namespace kalvento::launcher

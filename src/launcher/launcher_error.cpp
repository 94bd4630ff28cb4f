#include "launcher/launcher_error.h"

namespace kalvento::launcher {

const std::string& LauncherError::errorDescription() const {
    static const std::string incompleteBundleText =
        "De programmabestanden zijn onvolledig. Installeer Kalvento opnieuw.";
    // The range is fixed wording, not built from the port constants.
    static const std::string noPortText = "Geen vrije lokale poort gevonden tussen 3210 en 3219.";
    return case_ == Case::incompleteBundle ? incompleteBundleText : noPortText;
}

namespace {

std::string foreignFolderText(const std::filesystem::path& folder,
                              const std::optional<std::string>& linkTarget) {
    const std::string own = " Kalvento gebruikt alleen mappen van uzelf.";
    if (linkTarget) {
        return "De map " + folder.string() + " verwijst naar " + *linkTarget +
               ", een map van een andere gebruiker." + own;
    }
    return "De map " + folder.string() + " is van een andere gebruiker." + own;
}

}  // namespace

ForeignFolderError::ForeignFolderError(const std::filesystem::path& folder,
                                       const std::optional<std::string>& linkTarget)
    : std::runtime_error(foreignFolderText(folder, linkTarget)) {}

}  // namespace kalvento::launcher

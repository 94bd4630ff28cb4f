#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace kalvento::launcher {

// The launcher's own start errors. Equality and hashing use the case alone.
class LauncherError : public std::exception {
  public:
    enum class Case { incompleteBundle = 0, noPort = 1 };

    explicit LauncherError(Case errorCase) : case_(errorCase) {}
    static LauncherError incompleteBundle() { return LauncherError(Case::incompleteBundle); }
    static LauncherError noPort() { return LauncherError(Case::noPort); }

    Case errorCase() const { return case_; }
    const std::string& errorDescription() const;
    const char* what() const noexcept override { return errorDescription().c_str(); }

    bool operator==(const LauncherError& other) const { return case_ == other.case_; }

  private:
    Case case_;
};

// Another launcher already holds the storage root.
class AlreadyRunningError : public std::runtime_error {
  public:
    AlreadyRunningError() : std::runtime_error("Kalvento is al gestart.") {}
};

// No launcher holds the storage root, but a server started by an earlier one
// still does: it outlived its launcher and could not be stopped.
class EarlierServerRunningError : public std::runtime_error {
  public:
    EarlierServerRunningError()
        : std::runtime_error(
              "Een eerdere Kalvento-server draait nog. Probeer het straks opnieuw of start de "
              "computer opnieuw op.") {}
};

}  // namespace kalvento::launcher

template <>
struct std::hash<kalvento::launcher::LauncherError> {
    std::size_t operator()(const kalvento::launcher::LauncherError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.errorCase()));
    }
};

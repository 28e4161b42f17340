#pragma once

#include <QString>

#include <optional>

// The version the build stamps into the program; stands in for an
// application bundle's short version string.
namespace AppVersion {

// The stamped version, or nothing when the build gave none.
std::optional<QString> shortVersionString();

} // namespace AppVersion

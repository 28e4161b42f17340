#pragma once

#include <QString>

// Where this program keeps its files. The user's data folder stands in for an
// "application support" folder: $XDG_DATA_HOME, by default ~/.local/share.
namespace Paths {

// The user's data folder itself.
QString applicationSupportDirectory();
// "Pelicandrop" inside it: identity, transfer manifests, logs.
QString applicationDirectory();

// The user's state folder: $XDG_STATE_HOME when it is an absolute path, by
// default ~/.local/state.
QString stateDirectory();
// "Pelicandrop" inside it: what the program keeps about work left unfinished.
QString applicationStateDirectory();

} // namespace Paths

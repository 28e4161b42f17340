#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// Asks the user where to save a file: the desktop's save dialog, opened with
// open() (never a nested event loop). Tests install their own answer.
class SaveLocationChooser
{
public:
    struct Request
    {
        QString title;
        QString suggestedPath; // folder and preset name
        QString nameFilter;    // "ZIP archives (*.zip)"
        QString defaultSuffix; // "zip"
    };
    // `done` runs once, later, with the chosen path or nothing (cancelled,
    // or the dialog went with its window).
    using Done = std::function<void(std::optional<QString>)>;

    virtual ~SaveLocationChooser() = default;
    virtual void choose(QWidget *parent, const Request &request, Done done) = 0;

    static SaveLocationChooser &shared();
    // nullptr puts the desktop's dialog back.
    static void setShared(std::shared_ptr<SaveLocationChooser> chooser);
};

/*
 * Asks for a save path through a window-modal file dialog and returns at once, so the answer
 * arrives later through the callback.
 */
#include "app/diagnostics/savelocation.h"

#include <QFileDialog>

namespace {

class DialogSaveLocationChooser final : public SaveLocationChooser
{
public:
    void choose(QWidget *parent, const Request &request, Done done) override
    {
        auto *dialog =
            new QFileDialog(parent, request.title, request.suggestedPath, request.nameFilter);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setDefaultSuffix(request.defaultSuffix);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Without a parent there is no window to block, so the dialog blocks the whole
        // application.
        dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        // Exactly one answer, also when the dialog goes with its window.
        auto answer = std::make_shared<Done>(std::move(done));
        auto once = [answer](std::optional<QString> path) {
            if (!*answer)
                return;
            // The shared callback is emptied before it runs, so a signal arriving during the call
            // finds nothing left to answer.
            Done call = std::move(*answer);
            *answer = nullptr;
            call(std::move(path));
        };
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                         [once](const QString &path) { once(path); });
        QObject::connect(dialog, &QDialog::rejected, dialog, [once] { once(std::nullopt); });
        // Covers a dialog deleted without a choice; after a normal answer this finds the callback
        // already used.
        QObject::connect(dialog, &QObject::destroyed, [once] { once(std::nullopt); });
        dialog->open();
    }
};

std::shared_ptr<SaveLocationChooser> &installed()
{
    static std::shared_ptr<SaveLocationChooser> chooser;
    return chooser;
}

} // namespace

SaveLocationChooser &SaveLocationChooser::shared()
{
    auto &chooser = installed();
    if (!chooser)
        chooser = std::make_shared<DialogSaveLocationChooser>();
    return *chooser;
}

// With nullptr, the next shared() call makes a new dialog chooser.
void SaveLocationChooser::setShared(std::shared_ptr<SaveLocationChooser> chooser)
{
    installed() = std::move(chooser);
}

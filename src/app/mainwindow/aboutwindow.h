#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QPushButton;

// The About window's content: the icon, the name, the build tag, the tagline,
// the footer with the maker and the web site, and "Close" and "Copy & Close".
class AboutView final : public QWidget
{
    Q_OBJECT
public:
    explicit AboutView(QWidget *parent = nullptr);

    QPushButton *closeButton() const { return m_close; }
    QPushButton *copyButton() const { return m_copy; }

    static QString tagline();
    static QString makerLine();
    static QString webSite();

Q_SIGNALS:
    void closeRequested();
    void copyRequested();

private:
    QPushButton *m_close;
    QPushButton *m_copy;
};

// The window around it: fixed size, closes with Escape, and closing only
// hides it so that the same window shows again.
class AboutWindow final : public QDialog
{
    Q_OBJECT
public:
    explicit AboutWindow(QWidget *parent = nullptr);
    AboutView *view() const { return m_view; }

private:
    AboutView *m_view;
};

// The application's one About window, made on first use and kept for reuse.
// "Copy & Close" copies what the version provider returns: this computer's
// build tag at first; each main window installs its own provider when it
// first shows (which adds its connected phone), and the last one wins.
class AboutWindowController final : public QObject
{
    Q_OBJECT
public:
    explicit AboutWindowController(QObject *parent = nullptr);
    ~AboutWindowController() override;

    // The process's controller, owned by the application object.
    static AboutWindowController &shared();

    // Shows the window, creating it on first use, and brings it to the front.
    void show();
    AboutWindow *window() const { return m_window; }

    void setVersionInfoProvider(std::function<QString()> provider);
    QString versionInfo() const;
    // "Computer: " and the build tag.
    static QString defaultVersionInfo();

    // The buttons.
    void copyAndClose();
    void close();

private:
    QPointer<AboutWindow> m_window;
    std::function<QString()> m_versionInfoProvider;
};

#pragma once

#include "panes/paneside.h"

#include <QStringList>

namespace PhonePaneWidgets {
class Veil;
}

class ElidedLabel;
class PhonePaneModel;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QToolButton;

// The phone's side of a pane: its header (the phone's alias and model, or
// "Not connected"), the root button and "Device" before the crumbs, the
// "Loading…" and error pages in place of the listing, the cover over the
// listing while a delete runs and over the whole pane while the connection
// is being restored, and the question before a delete. It follows the
// model's transfer engine for the pane's transfer control. Everything the
// phone sends (names, paths, alias, errors) shows as plain text.
class PhonePaneSide : public PaneSide
{
    Q_OBJECT
public:
    explicit PhonePaneSide(PhonePaneModel *model, QObject *parent = nullptr);

    PhonePaneModel *model() const { return m_model; }

    Look look() const override;
    QWidget *makeHeader(QWidget *parent) override;
    void addPathBarStart(QHBoxLayout *layout, QWidget *row) override;
    void attach(PaneView *view) override;
    QString shownText(const QString &text) const override;
    QList<FileListItem> shownItems(QList<FileListItem> items) const override;
    QWidget *refreshStatePage() override;
    void refreshPathBar() override;
    void refreshSelection() override;
    void firstShown() override;
    void confirmDelete(int count) override;

    // For tests and the gallery.
    bool isReconnectingShown() const { return m_reconnectingShown; }
    QString reconnectingText() const;
    bool isDeletingShown() const;
    QString deletingText() const;
    QString headerText() const;
    QString errorText() const;
    // The path bar as shown: "Device", or the root button then the crumbs.
    QStringList pathBarTexts() const;
    QToolButton *rootButton() const { return m_rootButton; }
    // The delete confirmation's title for `count` items.
    static QString deleteTitle(int count);
    static QString deletingLabel(int count);

private:
    QWidget *makeLoading();
    QWidget *makeError();
    QWidget *makeDeleting();
    QWidget *makeReconnecting();
    void followTransfers();
    void refreshHeader();
    void refreshDeleting();
    void refreshReconnecting();

    PhonePaneModel *m_model;
    QWidget *m_loading = nullptr;
    QWidget *m_error = nullptr;
    QLabel *m_errorText = nullptr;
    PhonePaneWidgets::Veil *m_deleting = nullptr;
    QLabel *m_deletingText = nullptr;
    PhonePaneWidgets::Veil *m_reconnecting = nullptr;
    ElidedLabel *m_reconnectingText = nullptr;
    QGraphicsOpacityEffect *m_reconnectingOpacity = nullptr;
    QPropertyAnimation *m_reconnectingFade = nullptr;
    bool m_reconnectingShown = false;
    ElidedLabel *m_headerName = nullptr;
    ElidedLabel *m_headerModel = nullptr;
    QToolButton *m_rootButton = nullptr;
    QLabel *m_rootSeparator = nullptr;
    QLabel *m_deviceLabel = nullptr;
};

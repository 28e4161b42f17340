#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;

// The path bar's crumbs: one link-like button per folder up to the shown
// one, "›" between them, the shown folder as plain medium text. Crumb texts
// come from outside (folder names) and are plain text, elided when long.
class CrumbBar : public QWidget
{
    Q_OBJECT
public:
    struct Crumb
    {
        QString text;
        bool isLast = false;
    };

    explicit CrumbBar(QWidget *parent = nullptr);

    // Replaces the crumbs; `onClick` gets the index of a clicked crumb.
    void setCrumbs(const QList<Crumb> &crumbs, std::function<void(int)> onClick);
    int crumbCount() const { return int(m_crumbs.size()); }

private:
    QHBoxLayout *m_layout = nullptr;
    QList<Crumb> m_crumbs;
    std::function<void(int)> m_onClick;
};

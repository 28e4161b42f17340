#include "panes/computer/folderaccessbanner.h"

#include "ui/prominentbutton.h"
#include "ui/style.h"
#include "ui/symbolview.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int symbolSize = 30;
constexpr int messageMaxWidth = 360;
constexpr int stepsMaxWidth = 320;
constexpr int stepNumberWidth = 16;

// Our step texts mark bold words with "**"; every piece is escaped, so the
// rich text holds no markup but the <b> we put there.
QString stepHtml(const QString &step)
{
    const QStringList pieces = step.split(QStringLiteral("**"));
    QString html;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString escaped = pieces[i].toHtmlEscaped();
        html += (i % 2 == 1 && i + 1 < pieces.size()) ? u"<b>" + escaped + u"</b>" : escaped;
    }
    return html;
}

// Fresh palettes set only their own roles; the rest keeps following the
// window's palette.
void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette;
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}


// A row that centres `widget` at up to `maxWidth`: the widget's large stretch takes the room up to
// its maximum, and the two stretches around it share what is left. A wrapping label set in the
// middle this way wraps at the width it is given, not at a guess of its own.
QHBoxLayout *centred(QWidget *widget, int maxWidth)
{
    widget->setMaximumWidth(maxWidth);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(widget, 1000);
    row->addStretch(1);
    return row;
}

} // namespace

FolderAccessBanner::Content FolderAccessBanner::content(const FolderAccessState &state)
{
    Content content;
    if (state.isDenied()) {
        content.symbol = QStringLiteral("lock.fill");
        content.warningTint = true;
        content.title = tr("Pelicandrop can't read this folder");
        content.message =
            tr("Your account doesn't have permission to open it. Here's how to fix it:");
        content.steps = {tr("Click **Show in File Manager** below."),
                         tr("Open the folder's **Properties** and its **Permissions**."),
                         tr("Give your account permission to read it."),
                         tr("Come back here and click **Try Again**.")};
        content.offersFileManager = true;
        return content;
    }
    // A folder that is gone has no permissions to mend and nothing to show
    // in the file manager: only trying again can help.
    content.symbol = QStringLiteral("questionmark.folder");
    content.title = tr("Folder is unavailable");
    content.message = tr("This folder is no longer available.");
    return content;
}

FolderAccessBanner::FolderAccessBanner(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addStretch(1);

    m_symbol = new SymbolView(QString(), symbolSize, this);
    layout->addWidget(m_symbol, 0, Qt::AlignHCenter);

    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Style::font(14, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    m_title->setObjectName(QStringLiteral("title"));
    layout->addWidget(m_title);

    m_message = new QLabel(this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setFont(Style::font(12));
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    m_message->setObjectName(QStringLiteral("message"));
    layout->addLayout(centred(m_message, messageMaxWidth));

    m_steps = new QWidget(this);
    m_stepsLayout = new QVBoxLayout(m_steps);
    m_stepsLayout->setContentsMargins(0, 4, 0, 0);
    m_stepsLayout->setSpacing(5);
    layout->addLayout(centred(m_steps, stepsMaxWidth));

    auto *buttons = new QWidget(this);
    auto *buttonsLayout = new QHBoxLayout(buttons);
    buttonsLayout->setContentsMargins(0, 4, 0, 0);
    buttonsLayout->setSpacing(8);
    m_showButton = new QPushButton(tr("Show in File Manager"), buttons);
    m_retryButton = new QPushButton(tr("Try Again"), buttons);
    buttonsLayout->addWidget(m_showButton);
    buttonsLayout->addWidget(m_retryButton);
    layout->addWidget(buttons, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    connect(m_showButton, &QPushButton::clicked, this,
            &FolderAccessBanner::showInFileManagerRequested);
    connect(m_retryButton, &QPushButton::clicked, this, &FolderAccessBanner::retryRequested);

    rebuild();
}

void FolderAccessBanner::setState(const FolderAccessState &state, const QString &folderDisplayName)
{
    // The texts on Linux name no folder: the banner stands in the folder's
    // own pane, below its path bar.
    Q_UNUSED(folderDisplayName)
    if (state == m_state)
        return;
    m_state = state;
    rebuild();
}

void FolderAccessBanner::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void FolderAccessBanner::rebuild()
{
    const Content shown = content(m_state);
    m_title->setText(shown.title);
    m_message->setText(shown.message);

    while (QLayoutItem *item = m_stepsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < shown.steps.size(); ++i) {
        auto *row = new QWidget(m_steps);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        auto *number = new QLabel(QString::number(i + 1) + u'.', row);
        number->setTextFormat(Qt::PlainText);
        number->setFont(Style::font(12));
        number->setFixedWidth(stepNumberWidth);
        number->setAlignment(Qt::AlignRight | Qt::AlignTop);
        number->setObjectName(QStringLiteral("stepNumber"));
        auto *text = new QLabel(row);
        text->setTextFormat(Qt::RichText);
        text->setText(stepHtml(shown.steps[i]));
        text->setFont(Style::font(12));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setTextInteractionFlags(Qt::NoTextInteraction);
        text->setObjectName(QStringLiteral("step"));
        rowLayout->addWidget(number, 0, Qt::AlignTop);
        rowLayout->addWidget(text, 1);
        m_stepsLayout->addWidget(row);
    }
    m_steps->setVisible(!shown.steps.isEmpty());
    m_showButton->setVisible(shown.offersFileManager);
    applyColours();
}

void FolderAccessBanner::applyColours()
{
    const Content shown = content(m_state);
    const QPalette &own = palette();
    const QColor secondary = Style::secondaryText(own);
    m_symbol->setSymbol(shown.symbol);
    m_symbol->setColor(shown.warningTint ? Style::warning() : secondary);
    setTextColour(m_message, secondary);
    for (QLabel *number : m_steps->findChildren<QLabel *>(QStringLiteral("stepNumber")))
        setTextColour(number, secondary);
    ProminentButton::apply(m_showButton, own);
}

#include "app/result_box/modeless_result_box.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include <functional>
#include <memory>
#include <utility>

#include "app/gui_handover.h"
#include "app/result_box/modal_box_watch.h"
#include "app/result_box/result_box_keys.h"
#include "app/result_box/result_box_place.h"
#include "provision/run_texts.h"

namespace {

constexpr qreal kVerdictPointSize = 24;  // read from a metre away
constexpr int kGap = 8;                  // between the window's frame and the box's

QRect globalRect(const QWidget& widget)
{
    return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
}

// A message box settles its size only as it is shown, before the system shows its window: it is
// placed then.
class PlacedMessageBox final : public QMessageBox {
public:
    PlacedMessageBox(Icon icon, const QString& caption, const QString& text,
                     std::function<void(QMessageBox&)> place)
        : QMessageBox(icon, caption, text, QMessageBox::Ok), m_place(std::move(place))
    {
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        if (m_place && !event->spontaneous())
            std::exchange(m_place, nullptr)(*this);
    }

private:
    std::function<void(QMessageBox&)> m_place;
};

}  // namespace

ModelessResultBox::ModelessResultBox(GuiHandOver& handOver, QWidget* window,
                                     const QList<QWidget*>& keepClear)
    : m_handOver(handOver), m_window(window)
{
    for (QWidget* widget : keepClear)
        m_keepClear.append(widget);
    if (window) {
        m_keys = std::make_unique<ResultBoxKeys>(*window, [this] { return answerNewest(); });
        m_modalBoxes =
            std::make_unique<ModalBoxWatch>(*window, [this](bool blocked) { stayOnTop(!blocked); });
    }
}

ModelessResultBox::~ModelessResultBox()
{
    m_keys.reset();
    m_modalBoxes.reset();
    // The runs that waited on these boxes are gone: nothing may tell them of a dismissal now.
    for (const QPointer<QMessageBox>& box : m_boxes) {
        if (box)
            QObject::disconnect(box.data(), &QMessageBox::finished, nullptr, nullptr);
        delete box.data();
    }
}

QMessageBox* ModelessResultBox::makeBox(const QString& text, const QString& caption,
                                        MessageBoxStyle style)
{
    const bool failed = style == MB_ICONERROR;
    auto* box =
        new PlacedMessageBox(failed ? QMessageBox::Critical : QMessageBox::NoIcon, caption, text,
                             [this](QMessageBox& shown) { placeBesideWindow(shown); });
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The window stays usable while the operator reads the verdict.
    box->setModal(false);
    // An open box must not keep the tool alive once its window has closed.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    // A dialog's title bar: a caption and a close button, nothing to minimise or maximise. Above
    // the window, so a click on it cannot bury the box while its run still holds the run guard;
    // owned by no window, so only a hint keeps it there.
    box->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    if (auto* verdict = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont large = verdict->font();
        large.setPointSizeF(kVerdictPointSize);
        large.setBold(true);
        verdict->setFont(large);
        // The status line's colours, so PASS and FAIL differ at a glance.
        verdict->setStyleSheet(QString::fromLatin1(failed ? run_text::kRed : run_text::kGreen));
        verdict->setAlignment(Qt::AlignCenter);
        // Room for the caption beside the title bar's icon and close button.
        verdict->setMinimumWidth(QFontMetrics(large).horizontalAdvance(QStringLiteral("PASS")) * 2);
    }
    return box;
}

void ModelessResultBox::placeBesideWindow(QMessageBox& box) const
{
    if (!m_window || !m_window->isVisible())
        return;  // the system centres it
    // Its frame is the window's kind: as wide at each side.
    const QRect frame = m_window->frameGeometry();
    const QRect inner = m_window->geometry();
    const QSize boxFrame = box.size() + frame.size() - inner.size();
    QRect keepClear;
    for (const QPointer<QWidget>& widget : m_keepClear) {
        if (widget)
            keepClear |= globalRect(*widget);
    }
    const QScreen* screen = m_window->windowHandle() ? m_window->windowHandle()->screen() : nullptr;
    const QRect available =
        screen ? screen->availableGeometry() : QApplication::desktop()->availableGeometry(m_window);
    const QPoint at = resultBoxPlace(frame, keepClear, boxFrame, available, kGap);
    // Its own frame is known only once it is mapped, and a position asked for before that is
    // taken for its client area's: so that is what is placed, inside the frame.
    box.setGeometry(QRect(at + inner.topLeft() - frame.topLeft(), box.size()));
}

void ModelessResultBox::stayOnTop(bool onTop)
{
    for (const QPointer<QMessageBox>& box : m_boxes) {
        // The shown window's own flags: the widget's would hide and show it again.
        if (box && box->windowHandle()) {
            QWindow& shown = *box->windowHandle();
            shown.setFlag(Qt::WindowStaysOnTopHint, onTop);
            if (onTop)
                shown.raise();
        }
    }
    if (QWidget* modal = QApplication::activeModalWidget(); modal && !onTop)
        modal->raise();
}

bool ModelessResultBox::answerNewest()
{
    for (auto box = m_boxes.rbegin(); box != m_boxes.rend(); ++box) {
        if (*box && (*box)->isVisible()) {
            (*box)->accept();
            return true;
        }
    }
    return false;
}

void ModelessResultBox::MessageBox(const QString& text, const QString& caption,
                                   MessageBoxStyle style, StopToken& stop)
{
    if (stop.reason() == StopToken::Reason::WindowClosing)
        return;  // no box can outlive the window
    // Shared with the box; read and written under the token's lock.
    auto dismissed = std::make_shared<bool>(false);
    m_handOver.post([this, dismissed, text, caption, style, stop = &stop] {
        QMessageBox* box = makeBox(text, caption, style);
        QObject::connect(box, &QMessageBox::finished,
                         [dismissed, stop] { stop->update([&] { *dismissed = true; }); });
        m_boxes.remove_if([](const QPointer<QMessageBox>& b) { return b.isNull(); });
        m_boxes.emplace_back(box);
        box->show();
        // It takes the keyboard as it appears, wherever the focus was.
        box->raise();
        box->activateWindow();
    });
    stop.waitUntil([&] { return *dismissed; }, StopToken::Reason::WindowClosing);
}

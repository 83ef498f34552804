/*
 * Mirrors a CForm in Qt child widgets and hands the user's input back to it. State flows from the
 * model through SyncControl, which creates a widget when it first meets an id and lets Apply write
 * the state into it. Input flows from Qt signals and the event filter into the User* calls, after
 * which AfterInput syncs again, so the model has the last word. Change notices from other threads
 * pass through the Bridge and its mutex; the widgets themselves are touched on their own thread.
 * m_syncing and blocked signals keep writes to the widgets from returning as input.
 */
#include "gui/qt_form_widget.h"

#include "gui/qt_colors.h"
#include "res/bitmaps.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>

#include <algorithm>
#include <mutex>

namespace {

// A combo box shows its edit part only; the template's height includes the drop-down list.
constexpr int kComboHeight = 24;
constexpr int kPointsPerInch = 72;
// Tab stops of multi-line edits: every 32 pixels (eight average characters of the dialog font).
constexpr int kTabStopPixels = 32;
// A caption that does not fit its control is drawn smaller, but never below this size.
constexpr int kSmallestCaptionPixels = 8;

// Model texts are read as UTF-8. The length is passed along, so a text with an embedded zero byte
// is not cut short there.
QString ToQt(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string FromQt(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Multi-line texts of the model end their lines with "\r\n".
QString ToQtLines(const std::string& text)
{
    QString s = ToQt(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

// Centring wins over right alignment when both bits are set. singleLineDefault centres vertically
// even without VCENTER, which single-line edits use; the other callers pass false and start at the
// top.
Qt::Alignment AlignmentOf(uint32_t style, bool singleLineDefault)
{
    Qt::Alignment a = (style & UI_STYLE_CENTER) ? Qt::AlignHCenter : (style & UI_STYLE_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    a |= (style & UI_STYLE_VCENTER) || singleLineDefault ? Qt::AlignVCenter : Qt::AlignTop;
    return a;
}

// Key codes of the model: function keys, Return, Escape, letters (upper case) and digits.
uint32_t ModelKey(int qtKey)
{
    // Qt numbers its function keys in sequence, and so does the model from 0x70: F5 is four after
    // F1 and becomes 0x74.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 0x70 + uint32_t(qtKey - Qt::Key_F1);
    if (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter)
        return UI_KEY_RETURN;
    if (qtKey == Qt::Key_Escape)
        return UI_KEY_ESCAPE;
    // Qt's codes for these keys equal their upper-case ASCII values, so they pass unchanged: the A
    // key gives 65 with or without Shift.
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return uint32_t(qtKey);
    // Zero marks a key the model does not know; eventFilter then leaves it to Qt.
    return 0;
}

// A push button whose caption wraps: the words broken into lines that fit the button.
QString WrapCaption(const QString& caption, const QFontMetrics& metrics, int width)
{
    // Greedy filling: words join the current line until the next one would pass the width. If
    // "Save all" fits and "Save all files" does not, the result is "Save all\nfiles". Runs of
    // spaces shrink to one.
    QString out, line;
    for (const QString& word : caption.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // The test for an empty line lets a single word wider than the button stand alone on its
        // line; it is never split.
        if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
            out += (out.isEmpty() ? QString() : QStringLiteral("\n")) + line;
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.isEmpty())
        out += (out.isEmpty() ? QString() : QStringLiteral("\n")) + line;
    return out;
}

// Whether the control shows a caption that must fit its rectangle.
bool HasCaption(UiControlKind kind)
{
    return kind == UiControlKind::Label || kind == UiControlKind::CheckBox || kind == UiControlKind::RadioButton ||
           kind == UiControlKind::PushButton;
}

// The caption as the control draws it with font: a label without its access-key marks, a
// multi-line button's words broken into lines that fit it.
QString ShownCaption(const UiControlState& s, const QFont& font)
{
    // Labels lose their "&" marks here because a QLabel without a buddy widget would draw them as
    // plain characters. Buttons keep theirs, since Qt turns them into underlined access keys. For
    // a multi-line button eight pixels of the width stay free: one 80 wide wraps at 72.
    QString text = ToQt(s.text);
    if (s.kind == UiControlKind::Label)
        text.remove(QLatin1Char('&'));
    else if (s.kind == UiControlKind::PushButton && (s.style & UI_STYLE_MULTILINE))
        text = WrapCaption(text, QFontMetrics(font), s.rect.cx - 8);
    return text;
}

// Whether the caption, laid out with font, lies inside the part of control w that its style
// leaves for text (beside a check box's mark, inside a button's frame).
bool CaptionFits(QWidget* w, const UiControlState& s, const QFont& font)
{
    const QString caption = ShownCaption(s, font);
    if (caption.isEmpty())
        return true;
    // Measures against the widget's present size, so Apply must have set the geometry before this
    // is asked.
    QRect room = w->contentsRect();
    // With this flag an "&" mark takes no width in the measurement, just as it takes none when a
    // button is drawn.
    int flags = Qt::TextShowMnemonic;
    if (s.kind == UiControlKind::Label) {
        // Must agree with the alignment and word wrap that Apply gives the label; otherwise the
        // fitted size would belong to a different layout.
        flags = int(AlignmentOf(s.style, false)) | ((s.style & UI_STYLE_VCENTER) ? 0 : Qt::TextWordWrap);
    } else {
        QStyleOptionButton option;
        option.initFrom(w);
        // initFrom took the metrics of the font the widget has now; the font under test has not
        // been set on it yet, so its metrics replace them.
        option.fontMetrics = QFontMetrics(font);
        option.text = caption;
        QStyle::SubElement element = QStyle::SE_PushButtonContents;
        flags |= Qt::AlignCenter;
        if (s.kind != UiControlKind::PushButton) {
            element = s.kind == UiControlKind::CheckBox ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents;
            flags = Qt::TextShowMnemonic | Qt::AlignLeft | Qt::AlignVCenter;
        }
        room = w->style()->subElementRect(element, &option, w);
    }
    // boundingRect may reach beyond the room it was given, in width for a long word or in height
    // for many lines, and that is how a misfit shows.
    return room.contains(QFontMetrics(font).boundingRect(room, flags, caption));
}

// The font a caption is drawn with: the control's font, or, where the caption does not fit the
// control's rectangle with it, the largest smaller size with which it does. The rectangles were
// laid out for the original dialog font, whose glyphs are narrower than those of most fonts here.
QFont FittedCaptionFont(QWidget* w, const UiControlState& s, QFont font)
{
    // pixelSize is -1 for a font whose size was set in points; QFontInfo then supplies the pixel
    // size really used.
    int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    // Steps down one pixel at a time: a 13 pixel font that first fits at 11 is tried at 13, 12 and
    // 11. At 8 the loop ends without a further test, so a very long caption may still be clipped.
    // A font that starts at 8 or less stays as it is.
    while (pixels > kSmallestCaptionPixels && !CaptionFits(w, s, font))
        font.setPixelSize(--pixels);
    return font;
}

// The coloured static: the whole rectangle filled with its background colour, the text drawn
// with its font and text colour, aligned by the style (centred on one line with VCENTER,
// otherwise wrapped at words).
class CQtColorStatic : public QWidget {
public:
    explicit CQtColorStatic(QWidget* parent) : QWidget(parent) {}
    // Copies what paintEvent needs, so painting never has to ask the model. update() only
    // schedules a repaint, and Qt merges several of them into one.
    void SetLook(const UiControlState& s)
    {
        m_text = ToQt(s.text);
        m_style = s.style;
        m_hasColors = s.hasColors;
        m_textColor = ToQColor(s.textColor);
        m_backColor = ToQColor(s.backColor);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QColor back = m_hasColors ? m_backColor : palette().color(QPalette::Button);
        const QColor fore = m_hasColors ? m_textColor : palette().color(QPalette::ButtonText);
        p.fillRect(rect(), back);
        QRect inner = rect();
        if (m_style & UI_STYLE_BORDER) {
            p.setPen(palette().color(QPalette::Dark));
            // A one-pixel pen draws the right and bottom edges one pixel outside the given
            // rectangle, so it is shrunk by one to keep the frame inside the widget. The text then
            // gets what lies within the frame: 98 by 18 of a 100 by 20 control.
            p.drawRect(rect().adjusted(0, 0, -1, -1));
            inner = rect().adjusted(1, 1, -1, -1);
        }
        p.setPen(fore);
        p.setFont(font());
        int flags = int(AlignmentOf(m_style, false));
        if (!(m_style & UI_STYLE_VCENTER))
            flags |= Qt::TextWordWrap;
        p.drawText(inner, flags, m_text);
    }

private:
    QString m_text;
    uint32_t m_style = 0;
    bool m_hasColors = false;
    QColor m_textColor, m_backColor;
};

}  // namespace

// Carries change notices from any thread to the widget's thread: the ids changed since the
// last update, and whether an update is queued. The widget forgets it when it goes, so a
// worker's late notice reaches nothing.
struct CQtFormWidget::Bridge {
    // Guards the three fields below, which the notifying threads and the widget's thread share.
    std::mutex mutex;
    CQtFormWidget* target = nullptr;
    std::set<int> dirty;
    bool queued = false;

    // The first notice queues an update and later ones only add their ids until it runs: notices
    // for 5, 7 and 5 end in a single Sync of {5, 7}.
    void Notice(int id)
    {
        std::lock_guard lock(mutex);
        if (!target)
            return;
        dirty.insert(id);
        if (queued)
            return;
        queued = true;
        CQtFormWidget* widget = target;
        // With the widget as context the call runs on the widget's thread, and Qt drops it if the
        // widget is destroyed first.
        QMetaObject::invokeMethod(widget, [this, widget] {
            std::set<int> ids;
            {
                std::lock_guard inner(mutex);
                // Ids and flag are taken under one lock, so a notice that arrives afterwards finds
                // queued false and queues an update of its own; none falls between the two.
                ids.swap(dirty);
                queued = false;
            }
            // Runs with the mutex released: a notice raised while syncing locks it again, which
            // would deadlock on this non-recursive mutex.
            widget->Sync(ids);
        }, Qt::QueuedConnection);
    }
};

// Builds the widgets from the model's present state and then installs the hook for later changes.
// The form is held by reference and used again in the destructor, so it must outlive this widget.
CQtFormWidget::CQtFormWidget(CForm& form, QWidget* parent)
    : QWidget(parent), m_form(form), m_bridge(std::make_shared<Bridge>())
{
    m_bridge->target = this;
    setFocusPolicy(Qt::StrongFocus);
    // The filter watches the form widget too, so that keys pressed while no control has the focus
    // also reach the model.
    installEventFilter(this);
    for (int id : m_form.ControlIds())
        SyncControl(id);
    const UiRect rect = m_form.GetFormRect();
    setFixedSize(rect.cx, rect.cy);
    // The hook holds only a weak pointer: the form does not keep the bridge alive, and a call made
    // after it is gone does nothing.
    std::weak_ptr<Bridge> weak = m_bridge;
    m_form.SetChangeHook([weak](int id) {
        if (auto bridge = weak.lock())
            bridge->Notice(id);
    });
    SyncFocus();
}

// The target is cleared first: taking the lock waits for a notice in progress, and one that comes
// later finds no target, even if its thread had already entered the hook.
CQtFormWidget::~CQtFormWidget()
{
    {
        std::lock_guard lock(m_bridge->mutex);
        m_bridge->target = nullptr;
    }
    m_form.SetChangeHook(nullptr);
}

QWidget* CQtFormWidget::ControlWidget(int id) const
{
    auto it = m_widgets.find(id);
    return it == m_widgets.end() ? nullptr : it->second;
}

int CQtFormWidget::IdOf(QObject* object) const
{
    // Climbs through the parents up to the form widget, so an inner part of a control yields that
    // control's id. The result is 0 for the form widget itself and for objects outside it.
    for (QObject* o = object; o && o != this; o = o->parent()) {
        auto it = m_ids.find(o);
        if (it != m_ids.end())
            return it->second;
    }
    return 0;
}

// Leaves the form's own rectangle and title alone; those arrive as id 0 through Sync.
void CQtFormWidget::SyncAll()
{
    for (int id : m_form.ControlIds())
        SyncControl(id);
    SyncFocus();
}

void CQtFormWidget::Sync(const std::set<int>& ids)
{
    for (int id : ids) {
        // Id 0 stands for the form itself, not for a control.
        if (id == 0) {
            const UiRect rect = m_form.GetFormRect();
            if (size() != QSize(rect.cx, rect.cy))
                setFixedSize(rect.cx, rect.cy);
            if (m_frameHook)
                m_frameHook();
        } else {
            SyncControl(id);
        }
    }
    SyncFocus();
}

void CQtFormWidget::SyncControl(int id)
{
    const std::optional<UiControlState> state = m_form.GetState(id);
    // An id the model has no state for is skipped; a notice may name one.
    if (!state)
        return;
    if (state->kind == UiControlKind::Tooltip) {
        ApplyTooltip(*state);
        return;
    }
    QWidget* widget = ControlWidget(id);
    if (!widget)
        widget = CreateControl(*state);
    // Apply can set off events by itself, for example when disabling the focused control moves the
    // focus. While the flag is set eventFilter ignores them, so they are not reported as the
    // user's doing.
    m_syncing = true;
    Apply(widget, *state);
    m_syncing = false;
}

// Makes the bare widget, enters it in both maps and connects its signals; text, place and state
// come from the Apply that follows in SyncControl. The form widget is the parent and so deletes
// it.
QWidget* CQtFormWidget::CreateControl(const UiControlState& s)
{
    QWidget* w = nullptr;
    switch (s.kind) {
    case UiControlKind::Label:
    case UiControlKind::Picture: {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        w = label;
        break;
    }
    case UiControlKind::Edit: w = new QLineEdit(this); break;
    case UiControlKind::MultiLineEdit: {
        auto* text = new QPlainTextEdit(this);
        text->setTabStopDistance(kTabStopPixels);
        w = text;
        break;
    }
    case UiControlKind::PushButton: w = new QPushButton(this); break;
    case UiControlKind::CheckBox: w = new QCheckBox(this); break;
    case UiControlKind::RadioButton: {
        auto* radio = new QRadioButton(this);
        radio->setAutoExclusive(false);  // the model clears the group
        w = radio;
        break;
    }
    case UiControlKind::ComboBox:
    case UiControlKind::ComboBoxEdit: {
        auto* combo = new QComboBox(this);
        combo->setEditable(s.kind == UiControlKind::ComboBoxEdit);
        // Without this Qt would add typed text to the list on Return, and the list would no longer
        // match the model's items.
        combo->setInsertPolicy(QComboBox::NoInsert);
        w = combo;
        break;
    }
    case UiControlKind::ProgressBar: {
        auto* bar = new QProgressBar(this);
        bar->setTextVisible(false);
        w = bar;
        break;
    }
    case UiControlKind::GroupBox: w = new QGroupBox(this); break;
    case UiControlKind::ColorStatic: w = new CQtColorStatic(this); break;
    case UiControlKind::Tooltip: return nullptr;
    }
    w->setObjectName(QStringLiteral("ctl%1").arg(s.id));
    // Lets MouseMove events come without a button held down, so the model hears of plain hovering.
    w->setMouseTracking(true);
    w->installEventFilter(this);
    m_widgets[s.id] = w;
    m_ids[w] = s.id;
    // In an editable combo box the inner line edit is an object with events of its own; it is
    // watched too and mapped to the same id.
    if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->lineEdit()) {
        combo->lineEdit()->installEventFilter(this);
        m_ids[combo->lineEdit()] = s.id;
    }
    if (s.kind == UiControlKind::GroupBox)
        w->lower();  // the controls it frames stay above it
    Connect(w, s);
    return w;
}

// Links the user's actions to the model. The handlers keep the id rather than the state, which is
// only a snapshot. Each one ends in AfterInput, which undoes what Qt has already shown if the
// model decided otherwise, such as a check mark it did not accept.
void CQtFormWidget::Connect(QWidget* w, const UiControlState& s)
{
    const int id = s.id;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        connect(button, &QAbstractButton::clicked, this, [this, id] {
            m_form.UserClick(id);
            AfterInput();
        });
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // textEdited is sent for the user's typing and not for setText, so this handler needs no
        // m_syncing test, unlike the one for textChanged below.
        connect(edit, &QLineEdit::textEdited, this, [this, id](const QString& text) {
            m_form.UserType(id, FromQt(text));
            AfterInput();
        });
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(w)) {
        connect(text, &QPlainTextEdit::textChanged, this, [this, id, text] {
            if (m_syncing)
                return;
            QString value = text->toPlainText();
            // Qt separates lines with "\n" alone. "a\nb" goes to the model as "a\r\nb", and
            // ToQtLines turns it back for the comparison in Apply, so typing does not cause the
            // text to be set again.
            value.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
            m_form.UserType(id, FromQt(value));
            AfterInput();
        });
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // activated is sent for the user's choice only, even when the same entry is picked again;
        // currentIndexChanged would also report changes made by code.
        connect(combo, &QComboBox::activated, this, [this, id](int index) {
            m_form.UserSelect(id, index);
            AfterInput();
        });
        if (combo->lineEdit()) {
            connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this, id](const QString& value) {
                m_form.UserType(id, FromQt(value));
                AfterInput();
            });
        }
    }
}

// Writes a state into its widget. The order matters: geometry before the font, because fitting a
// caption measures the widget, and the font before the text, because a button's line breaks depend
// on it. Texts are compared before they are set, since setting one again would move the cursor and
// drop the selection while the user types.
void CQtFormWidget::Apply(QWidget* w, const UiControlState& s)
{
    const QSignalBlocker block(w);
    QRect geometry(s.rect.x, s.rect.y, s.rect.cx, s.rect.cy);
    // The closed box takes at most 24 pixels; a model height of 124 leaves 100 for the list, which
    // setMaxVisibleItems below turns into five rows of 20.
    if (s.kind == UiControlKind::ComboBox || s.kind == UiControlKind::ComboBoxEdit)
        geometry.setHeight(std::min(s.rect.cy, kComboHeight));
    if (w->geometry() != geometry)
        w->setGeometry(geometry);
    if (w->isEnabled() != s.enabled)
        w->setEnabled(s.enabled);

    QFont font = this->font();
    // The form widget's own family comes second, as the substitute when the named face is not
    // installed.
    if (!s.font.face.empty())
        font.setFamilies({ToQt(s.font.face), this->font().family()});
    // Adding half the divisor rounds to the nearest pixel instead of always down. A size of 0
    // points keeps the form widget's size.
    if (s.font.points > 0)
        font.setPixelSize((s.font.points * kUiFormDpi + kPointsPerInch / 2) / kPointsPerInch);
    font.setBold(s.font.bold);
    if (HasCaption(s.kind))
        font = FittedCaptionFont(w, s, font);
    if (w->font() != font)
        w->setFont(font);

    const QString text = ToQt(s.text);
    switch (s.kind) {
    case UiControlKind::Label: {
        auto* label = static_cast<QLabel*>(w);
        label->setAlignment(AlignmentOf(s.style, false));
        label->setWordWrap(!(s.style & UI_STYLE_VCENTER));
        const QString shown = ShownCaption(s, font);
        if (label->text() != shown)
            label->setText(shown);
        break;
    }
    case UiControlKind::Picture: {
        auto* label = static_cast<QLabel*>(w);
        label->setAlignment((s.style & UI_STYLE_CENTER) ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
        const char* const* xpm = FindBitmapXpm(s.picture);
        // The property remembers which picture the label shows, so the pixmap is not built again
        // on each sync. A new label has no such property, which reads as 0. An id without a bitmap
        // clears the label.
        if (label->property("picture").toInt() != s.picture) {
            label->setPixmap(xpm ? QPixmap(xpm) : QPixmap());
            label->setProperty("picture", s.picture);
        }
        break;
    }
    case UiControlKind::Edit: {
        auto* edit = static_cast<QLineEdit*>(w);
        edit->setReadOnly(s.style & UI_STYLE_READONLY);
        edit->setAlignment(AlignmentOf(s.style, true));
        if (edit->text() != text)
            edit->setText(text);
        break;
    }
    case UiControlKind::MultiLineEdit: {
        auto* edit = static_cast<QPlainTextEdit*>(w);
        edit->setReadOnly(s.style & UI_STYLE_READONLY);
        edit->setVerticalScrollBarPolicy((s.style & UI_STYLE_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        const QString lines = ToQtLines(s.text);
        if (edit->toPlainText() != lines)
            edit->setPlainText(lines);
        break;
    }
    case UiControlKind::PushButton: {
        auto* button = static_cast<QPushButton*>(w);
        button->setDefault(s.style & UI_STYLE_DEFAULT);
        const QString caption = ShownCaption(s, font);
        if (button->text() != caption)
            button->setText(caption);
        break;
    }
    case UiControlKind::CheckBox:
    case UiControlKind::RadioButton: {
        auto* button = static_cast<QAbstractButton*>(w);
        if (button->text() != text)
            button->setText(text);
        button->setChecked(s.check != 0);
        break;
    }
    case UiControlKind::ComboBox:
    case UiControlKind::ComboBoxEdit: {
        auto* combo = static_cast<QComboBox*>(w);
        // The list is rebuilt only when an entry or the count differs, because clear() also drops
        // the selection and the edit text.
        bool same = combo->count() == int(s.items.size());
        for (int i = 0; same && i < combo->count(); ++i)
            same = combo->itemText(i) == ToQt(s.items[size_t(i)]);
        if (!same) {
            combo->clear();
            for (const std::string& item : s.items)
                combo->addItem(ToQt(item));
        }
        combo->setMaxVisibleItems(std::max(1, (s.rect.cy - kComboHeight) / 20));
        // Corrects the index after a rebuild as well, where Qt selects the first entry by itself;
        // -1 selects nothing.
        if (combo->currentIndex() != s.selection)
            combo->setCurrentIndex(s.selection);
        // Comes after the index, since setCurrentIndex puts the entry's own text into the edit
        // part.
        if (combo->isEditable() && combo->currentText() != text)
            combo->setEditText(text);
        break;
    }
    case UiControlKind::ProgressBar: {
        auto* bar = static_cast<QProgressBar*>(w);
        // std::clamp needs low <= high. A reversed range of 10 to 5 becomes 10 to 10, and a
        // position of 7 then shows as 10.
        const int high = std::max(s.rangeHigh, s.rangeLow);
        bar->setRange(s.rangeLow, high);
        bar->setValue(std::clamp(s.pos, s.rangeLow, high));
        break;
    }
    case UiControlKind::GroupBox: {
        auto* group = static_cast<QGroupBox*>(w);
        if (group->title() != text)
            group->setTitle(text);
        break;
    }
    case UiControlKind::ColorStatic:
        static_cast<CQtColorStatic*>(w)->SetLook(s);
        break;
    case UiControlKind::Tooltip:
        break;
    }
    // isVisibleTo tells whether the control would show once the form does; isVisible would be
    // false for all of them while the form is hidden.
    if (w->isVisibleTo(this) != s.visible)
        w->setVisible(s.visible);
}

// Tooltips have no widget of their own: Qt's shared tip is shown below the lower left corner of
// the control the model names, or hidden if the tip is inactive or that control has no widget.
void CQtFormWidget::ApplyTooltip(const UiControlState& s)
{
    QWidget* over = s.active ? ControlWidget(s.shownFor) : nullptr;
    if (!over) {
        QToolTip::hideText();
        return;
    }
    for (const auto& [control, hint] : s.tools) {
        if (control != s.shownFor)
            continue;
        QString text = ToQt(hint);
        // Escaping keeps "<" and "&" in a hint as characters instead of markup. The hint is filled
        // in last, so a "%1" within it is not replaced.
        if (s.maxTipWidth > 0)  // wrap the hint at the tip's width
            text = QStringLiteral("<p style='white-space:pre-wrap; max-width:%1px'>%2</p>").arg(s.maxTipWidth).arg(text.toHtmlEscaped());
        QToolTip::showText(over->mapToGlobal(QPoint(0, over->height())), text, over);
    }
}

void CQtFormWidget::SyncFocus()
{
    const int focus = m_form.GetFocus();
    // Qt's focus is moved only when the model's focus differs from the one last handled, so
    // ordinary syncs leave it where it is.
    if (focus == m_shownFocus)
        return;
    m_shownFocus = focus;
    QWidget* w = ControlWidget(focus);
    // The FocusIn this raises finds the model already at that id, so it is not sent back as a
    // UserFocus.
    if (w && w->isVisible() && w->isEnabled() && !w->hasFocus())
        w->setFocus(Qt::OtherFocusReason);
}

// One input can change other controls too, so everything is synced at once instead of waiting for
// the queued update.
void CQtFormWidget::AfterInput()
{
    SyncAll();
}

// Passes focus, keys and mouse events to the model before the watched widget sees them. Returning
// true keeps the event from the widget.
bool CQtFormWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (m_syncing)
        return false;
    const int id = IdOf(watched);
    switch (event->type()) {
    case QEvent::FocusIn:
        if (id != 0 && m_form.GetFocus() != id) {
            // Set before the model is told, so SyncFocus can spot a different outcome: if the user
            // enters 12 and the form moves on to 15, 15 differs from 12 and Qt's focus follows.
            m_shownFocus = id;
            m_form.UserFocus(id);
            AfterInput();
        }
        break;
    case QEvent::KeyPress: {
        const uint32_t key = ModelKey(static_cast<QKeyEvent*>(event)->key());
        // A key the model uses stops here; otherwise the widget gets it as normal typing.
        if (key != 0 && m_form.UserKeyDown(key)) {
            AfterInput();
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        // No AfterInput for moves: what they change in the model comes back through the change
        // hook.
        if (id != 0 && m_form.UserMouse(UiInputType::MouseMove, id))
            return true;
        break;
    case QEvent::MouseButtonDblClick:
        if (id != 0) {
            const bool consumed = m_form.UserMouse(UiInputType::LButtonDblClk, id);
            AfterInput();
            if (consumed)
                return true;
        }
        break;
    case QEvent::MouseButtonRelease: {
        // Statics that report clicks; buttons report theirs through their clicked signal.
        const std::optional<UiControlState> s = id ? m_form.GetState(id) : std::nullopt;
        const bool isStatic = s && (s->kind == UiControlKind::Label || s->kind == UiControlKind::ColorStatic ||
                                    s->kind == UiControlKind::Picture);
        if (isStatic && (s->style & UI_STYLE_NOTIFY)) {
            m_form.UserClick(id);
            AfterInput();
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Every caption the window shows is whole: for both languages and every chip type, the text of
// each visible label, check box, radio button and push button, laid out with the font the
// window draws it with, lies inside the control's rectangle (inside the part of it the style
// leaves for text).
#include "gui/qt_form_widget.h"
#include "res/dialog_template.h"
#include "res/resource_ids.h"
#include "settings/chip_types.h"
#include "tests/gui/gui_fixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <string>
#include <tuple>

namespace {

// Where a control's caption goes and where its laid-out text lies, in the control's own
// coordinates; an empty place for a control without a caption.
struct CaptionPlace {
    QString text;
    QRect room;
    QRect textBox;
};

CaptionPlace PlaceOf(QWidget* w)
{
    CaptionPlace place;
    const QFontMetrics metrics(w->font());
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty() || !label->pixmap().isNull())
            return place;
        place.text = label->text();
        place.room = label->contentsRect();
        const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        place.textBox = metrics.boundingRect(place.room, flags, place.text);
        return place;
    }
    auto* button = qobject_cast<QAbstractButton*>(w);
    if (!button || button->text().isEmpty())
        return place;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
    if (qobject_cast<QCheckBox*>(w)) {
        element = QStyle::SE_CheckBoxContents;
        flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
    } else if (qobject_cast<QRadioButton*>(w)) {
        element = QStyle::SE_RadioButtonContents;
        flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
    }
    place.text = button->text();
    place.room = w->style()->subElementRect(element, &option, w);
    place.textBox = metrics.boundingRect(place.room, flags, place.text);
    return place;
}

// The captions cut off in the window now, one line each, for the chip type shown.
std::string CutCaptions(CQtFormWidget& form)
{
    std::string cut;
    for (const DialogItem& item : FindDialogTemplate(IDD_FORM)->items) {
        QWidget* w = form.ControlWidget(item.id);
        if (!w || !w->isVisible())
            continue;
        const CaptionPlace place = PlaceOf(w);
        if (!place.text.isEmpty() && !place.room.contains(place.textBox))
            cut += "\"" + place.text.toStdString() + "\" (control " + std::to_string(item.id) + ")\n";
    }
    return cut;
}

class FormCaptions : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    void TearDown() override { m_run.Stop(); }
    // Chooses a chip type as the user does and lets the window catch up.
    void ShowChip(int chip)
    {
        ASSERT_TRUE(m_run.View().m_form.UserSelect(IDC_CHIP_COMBO, chip));
        TestHost().FormWidget()->SyncAll();
    }

    TestWindowApp m_run;
};

// Every chip type in the language of the parameter (0 English, 1 Chinese), in the normal or
// the factory layout, with the eFuse buttons shown too.
TEST_P(FormCaptions, EveryVisibleCaptionShowsWholeForEveryChipType)
{
    const auto [chinese, factory] = GetParam();
    ASSERT_TRUE(m_run.Start("language=" + std::to_string(chinese) + "\r\nFactoryMode=" + std::to_string(factory) +
          "\r\nenEfuseRead=1\r\nenDoEfuse=1\r\n"));
    for (int chip = 0; chip < kChipTypeCount; ++chip) {
        ShowChip(chip);
        const std::string cut = CutCaptions(*TestHost().FormWidget());
        EXPECT_TRUE(cut.empty()) << "chip type " << chip << ", cut off:\n" << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndLayouts, FormCaptions,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1)),
                         LanguageAndLayoutName);

}  // namespace

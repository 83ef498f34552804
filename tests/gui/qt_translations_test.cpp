// The window speaks one language: with Qt's translations installed, the Chinese window's message
// boxes have Chinese standard buttons and its file dialog Chinese texts; the English window and a
// box that asks for US English keep English buttons; without the catalogue Qt's texts stay
// English.
#include "gui/qt_translations.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "tests/common/temp_dir.h"
#include "tests/gui/gui_fixture.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <string>
#include <vector>

namespace {

constexpr const char* kChineseCatalogue = "/qtbase_zh_CN.qm";

// The texts of the standard buttons of the box that a UiMessageBox of type shows, in the order
// OK, Cancel, Yes, No (the buttons it has).
std::vector<std::string> ButtonTexts(unsigned type, unsigned languageId)
{
    std::vector<std::string> texts;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QMessageBox* box = OpenMessageBox();
        if (!box || !texts.empty())
            return;
        for (QMessageBox::StandardButton b : {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::No})
            if (QAbstractButton* button = box->button(b))
                texts.push_back(button->text().toStdString());
        box->reject();
    });
    driver.start(10);
    UiMessageBox("text", "", type, languageId);
    return texts;
}

class QtTranslations : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestHost();
        ASSERT_TRUE(QFile::exists(QtTranslationsFolder() + QString::fromLatin1(kChineseCatalogue)))
            << "Qt's translations are not installed in " << QtTranslationsFolder().toStdString()
            << ": install qt6-translations-l10n";
    }
    void TearDown() override { m_run.Stop(); }

    TestWindowApp m_run;
};

TEST_F(QtTranslations, TheChineseWindowsBoxesHaveChineseButtons)
{
    ASSERT_TRUE(m_run.Start("language=1\r\n"));
    EXPECT_EQ(ButtonTexts(UI_MB_OKCANCEL, 0), (std::vector<std::string>{"确定", "取消"}));
    EXPECT_EQ(ButtonTexts(UI_MB_YESNO, 0), (std::vector<std::string>{"是(&Y)", "否(&N)"}));
    // A box that asks for US English keeps its English buttons.
    EXPECT_EQ(ButtonTexts(UI_MB_YESNO, kUiLanguageUsEnglish), (std::vector<std::string>{"&Yes", "&No"}));
}

TEST_F(QtTranslations, TheEnglishWindowsBoxesHaveEnglishButtons)
{
    ASSERT_TRUE(m_run.Start("language=0\r\n"));
    EXPECT_EQ(ButtonTexts(UI_MB_OKCANCEL, 0), (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(ButtonTexts(UI_MB_YESNO, kUiLanguageUsEnglish), (std::vector<std::string>{"&Yes", "&No"}));
}

TEST_F(QtTranslations, TheChineseWindowsFileDialogSpeaksChinese)
{
    ASSERT_TRUE(m_run.Start("language=1\r\n"));
    std::string lookIn, cancel;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !cancel.empty())
            return;
        if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel")))
            lookIn = label->text().toStdString();
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
            cancel = buttons->button(QDialogButtonBox::Cancel)->text().toStdString();
        dialog->reject();
    });
    driver.start(10);
    UiFileDialogRequest request;
    request.filters = {{"bin", "*.bin"}};
    EXPECT_FALSE(UiFileDialog(request).has_value());
    EXPECT_EQ(lookIn, "查找范围：");
    EXPECT_EQ(cancel, "取消");
}

// The catalogue missing: Qt's texts stay English; found: Chinese; English again after.
TEST_F(QtTranslations, WithoutTheCatalogueQtsTextsStayEnglish)
{
    const auto yes = [] { return QCoreApplication::translate("QPlatformTheme", "&Yes").toStdString(); };
    TempDir empty;
    CQtTranslations translations;
    EXPECT_FALSE(translations.Use(kUiLanguageChineseSimplified, QString::fromStdString(empty.Path())));
    EXPECT_EQ(yes(), "&Yes");
    EXPECT_TRUE(translations.Use(kUiLanguageChineseSimplified));
    EXPECT_EQ(yes(), "是(&Y)");
    EXPECT_TRUE(translations.Use(kUiLanguageUsEnglish));
    EXPECT_EQ(yes(), "&Yes");
}

}  // namespace

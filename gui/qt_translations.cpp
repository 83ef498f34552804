/*
 * Swaps the translator through which QCoreApplication supplies Qt's own widget texts. Use takes
 * out whatever translator this object installed before, looks the language id up in a table and
 * installs the matching catalogue; an id without a row leaves Qt's built-in English. The object
 * owns the translator and QCoreApplication only refers to it, so it is removed there before it is
 * freed.
 */
#include "gui/qt_translations.h"

#include "platform/ui/message_box.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// The languages whose texts Qt translates, by language id.
struct CatalogueLanguage {
    unsigned languageId;
    QLocale::Language language;
    QLocale::Script script;
    QLocale::Territory territory;
};
constexpr CatalogueLanguage kCatalogueLanguages[] = {
    {kUiLanguageChineseSimplified, QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China},
};

// Qt's catalogue of the widgets and dialogs.
constexpr const char* kQtCatalogue = "qtbase";

}  // namespace

QString QtTranslationsFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

CQtTranslations::CQtTranslations() = default;

CQtTranslations::~CQtTranslations()
{
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator.get());
}

bool CQtTranslations::Use(unsigned languageId, const QString& folder)
{
    // This comes before the lookup, so a catalogue that fails to load leaves English, not the
    // previous language.
    if (m_translator) {
        QCoreApplication::removeTranslator(m_translator.get());
        m_translator.reset();
    }
    for (const CatalogueLanguage& entry : kCatalogueLanguages) {
        if (entry.languageId != languageId)
            continue;
        auto translator = std::make_unique<QTranslator>();
        const QLocale locale(entry.language, entry.script, entry.territory);
        if (!translator->load(locale, QString::fromLatin1(kQtCatalogue), QStringLiteral("_"), folder))
            return false;
        QCoreApplication::installTranslator(translator.get());
        m_translator = std::move(translator);
    }
    return true;
}

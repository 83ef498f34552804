// CQtTranslations: Qt's own texts (the standard buttons of message boxes, the file and folder
// dialogs, the edit menus) in the form's language, from Qt's translation catalogue of that
// language when it is installed (Debian: qt6-translations-l10n). English needs none; without the
// catalogue Qt's texts stay English.
#pragma once

#include <QString>

#include <memory>

class QTranslator;

// Qt's translations folder.
QString QtTranslationsFolder();

class CQtTranslations {
public:
    CQtTranslations();
    ~CQtTranslations();
    CQtTranslations(const CQtTranslations&) = delete;
    CQtTranslations& operator=(const CQtTranslations&) = delete;

    // Puts Qt's texts into the language of languageId (a language id as the message boxes take
    // it), with the catalogue from folder. False when that language has a catalogue and it is
    // not there.
    bool Use(unsigned languageId, const QString& folder = QtTranslationsFolder());

private:
    std::unique_ptr<QTranslator> m_translator;
};

// A translation is added as a file: a qvx_LANGUAGE.qm made by Qt's lrelease from a .ts file,
// put in one of the folders the program looks in, turns the dialog's texts into that language
// with no change to the code. It runs in a binary of its own, since the translation it installs
// stays installed for the rest of the process.
#include <string>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "DialogRun.h"
#include "TestPictures.h"
#include "app/QVX.h"
#include "app/QVXDlg.h"
#include "app/Resource.h"
#include "image/IndexedImage.h"
#include "platform/Translate.h"
#include "tests/platform/ScriptedDialogServices.h"

namespace {

// A German translation of a few of the dialog's texts; the second message puts the markers in
// the other order, as a translation may.
constexpr const char* kGermanTs = R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CQVXDlg</name>
    <message>
        <source>Encode</source>
        <translation>Kodieren</translation>
    </message>
    <message>
        <source>Could not save the %1 file %2</source>
        <translation>%2 ließ sich nicht als %1-Datei speichern</translation>
    </message>
</context>
</TS>
)";

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(TranslationFile, ADroppedInTranslationTurnsTheDialogsTextsIntoItsLanguage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = QDir(dir.path()).filePath("translations");
    ASSERT_TRUE(QDir().mkpath(folder));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    // Without a file for the language, nothing is installed and the texts stay as written.
    EXPECT_FALSE(qvx::InstallTranslations("qvx", {folder.toStdString()}));
    EXPECT_EQ(qvx::Tr("CQVXDlg", "Encode"), "Encode");

    const QString ts = QDir(folder).filePath("qvx_de.ts");
    const QString qm = QDir(folder).filePath("qvx_de.qm");
    ASSERT_TRUE(WriteFile(ts, kGermanTs));
    QProcess lrelease;
    lrelease.start(QStringLiteral(QVX_LRELEASE), {ts, QStringLiteral("-qm"), qm});
    ASSERT_TRUE(lrelease.waitForFinished(60000)) << lrelease.errorString().toStdString();
    ASSERT_EQ(lrelease.exitCode(), 0) << lrelease.readAllStandardError().toStdString();

    // The first folder that has the file wins; a folder that does not exist is passed over.
    const std::string nowhere = QDir(dir.path()).filePath("nowhere").toStdString();
    ASSERT_TRUE(qvx::InstallTranslations("qvx", {nowhere, folder.toStdString()}));

    qvx::test::DialogRun run;
    const auto* encode = qobject_cast<QPushButton*>(run.dlg.GetDlgItem(IDC_ENCODE));
    ASSERT_NE(encode, nullptr);
    EXPECT_EQ(encode->text().toStdString(), "Kodieren");
    // A text the translation leaves out stays as written.
    const auto* saveData = qobject_cast<QPushButton*>(run.dlg.GetDlgItem(IDC_SAVE_DATA));
    ASSERT_NE(saveData, nullptr);
    EXPECT_EQ(saveData->text().toStdString(), "Save Data");

    const std::string picture = QDir(dir.path()).filePath("cells.bmp").toStdString();
    ASSERT_EQ(qvx::test::MakePicture(8, 8, 1).Save(picture, qvx::ImageFormatBMP), qvx::SaveStatus::Ok);
    run.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, picture);
    const std::string unwritable = QDir(dir.path()).filePath("no folder/cells.bmp").toStdString();
    run.ClickAnswering(IDC_SAVE_BMP, unwritable);
    EXPECT_EQ(run.LastMessage(), unwritable + " ließ sich nicht als BMP-Datei speichern");
}

}  // namespace

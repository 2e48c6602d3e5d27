/*
 * Checks the translation of widget trees and of dialogs as they open. The first test calls
 * TranslateWindowTree directly with a small table of its own. The second loads a file through
 * LoadTranslationFile and shows, hides and shows a dialog again, to pin down when its texts are
 * translated and how often its own initialisation runs.
 */
#include "libi18nlite/auto_translate_dialog.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace libi18nlite {
namespace {

// A table of its own, so these tests do not depend on the process table.
struct MapTranslator {
  // The transparent comparator lets find and contains take a string view without building a
  // string.
  std::map<std::u16string, std::u16string, std::less<>> table;
  std::u16string Translate(std::u16string_view key) const {
    const auto found = table.find(key);
    // An unknown key comes back unchanged.
    return found == table.end() ? std::u16string(key) : found->second;
  }
  bool HasTranslation(std::u16string_view key) const { return table.contains(key); }
};

std::u16string Text(const QWidget* w) { return WindowText(w); }

TEST(TranslateWindowTreeTest, TranslatesDialogAndDescendants) {
  MapTranslator translator{{
      {u"Uploading Files to FTP server", u"Hochladen"},
      {u"Cancel", u"Abbrechen"},
      {u"Total:", u"Gesamt:"},
      {u"Options", u"Optionen"},
      {u"K", u"L"},  // a translation that is itself a key
      {u"L", u"M"},
      {u"user", u"Benutzer"},
  }};
  QDialog dialog;
  dialog.setWindowTitle("Uploading Files to FTP server");
  auto* direct = new QLabel("K", &dialog);
  auto* plain = new QLabel("12 of 30", &dialog);
  auto* cancel = new QPushButton("Cancel", &dialog);
  auto* group = new QGroupBox("Options", &dialog);
  // Gets from "K" to "M" in two steps: the visit to the group box makes it "L", then the dialog's
  // own list of descendants reaches it again, and "L" is also a key.
  auto* grandchild = new QLabel("K", group);
  auto* nested = new QLabel("Total:", group);
  // "user" is in the table, yet it must survive: WindowText is empty for an edit, so the user's
  // data is never looked up.
  auto* edit = new QLineEdit("user", &dialog);
  auto* owned = new QDialog(&dialog);  // a window of its own, not a child window
  owned->setWindowTitle("Cancel");

  TranslateWindowTree(&dialog, translator);

  EXPECT_EQ(u"Hochladen", Text(&dialog));
  EXPECT_EQ(u"L", Text(direct));      // visited once
  EXPECT_EQ(u"M", Text(grandchild));  // visited from the dialog and from its group box
  EXPECT_EQ(u"12 of 30", Text(plain));
  EXPECT_EQ(u"Abbrechen", Text(cancel));
  EXPECT_EQ(u"Optionen", Text(group));
  EXPECT_EQ(u"Gesamt:", Text(nested));
  EXPECT_EQ(QString("user"), edit->text());
  EXPECT_EQ(u"Cancel", Text(owned));
}

class TestDialog : public corvane_commons::CContainingAutoTranslateDlgImpl<TestDialog> {
 public:
  TestDialog() {
    setWindowTitle("Title key");
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel("Label key", this);
    layout->addWidget(label_);
  }
  QLabel* label_;
  int initCount = 0;
  // Records the label as OnInitDialog sees it, which proves that translation comes first.
  std::u16string labelAtInit;

 protected:
  void OnInitDialog() override {
    ++initCount;
    labelAtInit = WindowText(label_);
  }
};

class AutoTranslateDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from sharing a file.
    path_ = std::filesystem::temp_directory_path() / ("auto-translate-" + std::to_string(getpid()) + ".xml");
    std::ofstream(path_) << "<language><messages>"
                            "<message id=\"Title key\">Titel</message>"
                            "<message id=\"Label key\">Beschriftung</message>"
                            "</messages></language>";
    ASSERT_TRUE(LoadTranslationFile(path_));
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_;
};

TEST_F(AutoTranslateDialogTest, TranslatesOnceWhenFirstShownBeforeOwnInit) {
  TestDialog dialog;
  // Building the dialog translates nothing; that waits for the first setVisible(true).
  EXPECT_EQ(u"Label key", WindowText(dialog.label_));  // not yet opened
  dialog.show();
  EXPECT_EQ(1, dialog.initCount);
  EXPECT_EQ(u"Beschriftung", dialog.labelAtInit);
  EXPECT_EQ(u"Titel", WindowText(&dialog));
  dialog.hide();
  // Puts the key back so that a second translation pass would be noticed: the label must still
  // read "Label key" after the dialog is shown again.
  dialog.label_->setText("Label key");
  dialog.show();
  EXPECT_EQ(1, dialog.initCount);
  EXPECT_EQ(u"Label key", WindowText(dialog.label_));
}

}  // namespace
}  // namespace libi18nlite

#pragma once
// Dialogs whose texts are translated when they open. A window's text is its title for a window,
// the text of a label or button, the title of a group box; other widgets have none (edits hold the
// user's data, not labels). Texts that are keys of the translator are replaced.
//
// Threads: the GUI thread only, like the widgets.

#include <string>

#include <QDialog>
#include <QWidget>

#include "libi18nlite/translation.h"

namespace libi18nlite {

std::u16string WindowText(const QWidget* window);
void SetWindowText(QWidget* window, const std::u16string& text);

// Every descendant widget of `window` that is not a window of its own, parents before children.
QWidgetList ChildWindows(const QWidget* window);

// Translates `window`'s text, then applies itself to every descendant. A grandchild is thus visited
// twice (once from each ancestor), so its text changes again only when its first translation is
// itself a key.
template <class Translator>
void TranslateWindowTree(QWidget* window, const Translator& translator) {
  const std::u16string text = WindowText(window);
  if (!text.empty() && translator.HasTranslation(text))
    SetWindowText(window, translator.Translate(text));
  for (QWidget* child : ChildWindows(window)) TranslateWindowTree(child, translator);
}

}  // namespace libi18nlite

namespace corvane_commons {

// The dialog opening, before it is first shown and after the derived class built its controls,
// stands for the dialog-initialisation message: the texts are translated, then the dialog's own
// OnInitDialog runs. `T` is the dialog class itself.
template <class T, class TBase, class TTranslator>
class CContainingAutoTranslateDlgImplImpl : public TBase {
 public:
  using TBase::TBase;

  void setVisible(bool visible) override {
    if (visible && !initialised_) {
      initialised_ = true;
      libi18nlite::TranslateWindowTree(this, translator_);
      OnInitDialog();
    }
    TBase::setVisible(visible);
  }

 protected:
  // The dialog's own initialisation; its texts are already translated.
  virtual void OnInitDialog() {}

 private:
  TTranslator translator_;
  bool initialised_ = false;
};

template <class T, class TBase = QDialog, class TTranslator = libi18nlite::CDefaultTranslator>
class CContainingAutoTranslateDlgImpl
    : public CContainingAutoTranslateDlgImplImpl<T, TBase, TTranslator> {
 public:
  using CContainingAutoTranslateDlgImplImpl<T, TBase, TTranslator>::CContainingAutoTranslateDlgImplImpl;
};

}  // namespace corvane_commons

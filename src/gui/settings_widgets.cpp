#include "gui/settings_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSvgWidget>
#include <span>

#include "app/dialog_binding.h"
#include "gui/qt_text.h"
#include "gui/settings_widgets_p.h"

// The drawing lives in this library's own resource file; a static library has to register it
// by hand (outside any namespace), once.
static void register_settings_resources() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(settings_widgets);
    return true;
  }();
  (void)registered;
}

namespace qv {

namespace {

// ---- layout ------------------------------------------------------------------------------

// The rectangle a control takes in its layout row: a drop-down list without its opened list.
DialogRect row_rect(const DialogControl& c) {
  DialogRect r = c.rect;
  if (c.kind == ControlKind::kDropDownList) r.height = std::min(r.height, kClosedListHeight);
  return r;
}

bool same_row(const DialogRect& a, const DialogRect& b) {
  return a.y < b.y + b.height && b.y < a.y + a.height;
}

bool shows_default(const DialogControl& c) { return (c.style & (kReadOnly | kDisabled)) != 0; }

// The name a control goes by for assistive tools. A control with a caption goes by it. An
// editable control without one takes the label written above it (the label spans the
// control's left edge), or else the nearest label to its right on its row. A control showing
// a default takes the name of the nearest editable control to its left on its row, followed
// by " default".
std::string accessible_name(std::span<const DialogControl> all, const DialogControl& c) {
  if (!c.text.empty()) return std::string(c.text);
  if (c.kind == ControlKind::kPicture) return kRoadDrawingName;
  const DialogRect r = row_rect(c);
  const DialogControl* best = nullptr;
  if (shows_default(c)) {
    for (const DialogControl& o : all) {
      const DialogRect q = row_rect(o);
      if (o.kind == ControlKind::kLabel || shows_default(o) || !same_row(q, r) || q.x >= r.x) {
        continue;
      }
      if (best == nullptr || q.x > best->rect.x) best = &o;
    }
    return best ? accessible_name(all, *best) + " default" : std::string();
  }
  for (const DialogControl& o : all) {
    const DialogRect q = o.rect;
    if (o.kind == ControlKind::kLabel && q.y < r.y && q.x <= r.x && r.x < q.x + q.width &&
        (best == nullptr || q.y > best->rect.y)) {
      best = &o;
    }
  }
  if (best) return std::string(best->text);
  for (const DialogControl& o : all) {
    const DialogRect q = o.rect;
    if (o.kind == ControlKind::kLabel && same_row(q, r) && q.x >= r.x + r.width &&
        (best == nullptr || q.x < best->rect.x)) {
      best = &o;
    }
  }
  return best ? std::string(best->text) : std::string();
}

// ---- typing ------------------------------------------------------------------------------

// Drops the key presses whose typed characters the box's filter does not let through; every
// other event goes on to the box unchanged. Pasting is no key press and is never filtered.
class TypingFilter final : public QObject {
 public:
  TypingFilter(EditFilter filter, QObject* parent) : QObject(parent), filter_(filter) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      for (const char32_t typed : typed_characters(*static_cast<QKeyEvent*>(event))) {
        if (!edit_passes(filter_, typed)) return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  EditFilter filter_;
};

// ---- the controls by id --------------------------------------------------------------------

// The dialog's widgets as the app layer's binding reaches them (app/dialog_binding.h).
class WidgetAccess final : public ControlAccess {
 public:
  explicit WidgetAccess(SettingsDialog& dialog) : dialog_(dialog) {}

  void set_checked(int id, bool checked) override { dialog_.check_box(id)->setChecked(checked); }
  bool checked(int id) const override { return dialog_.check_box(id)->isChecked(); }
  void set_text(int id, std::string_view text) override {
    dialog_.edit(id)->setText(to_qstring(text));
  }
  std::string text(int id) const override { return dialog_.edit(id)->text().toStdString(); }
  void set_entry(int id, int entry) override { dialog_.list(id)->setCurrentIndex(entry); }
  int entry(int id) const override { return dialog_.list(id)->currentIndex(); }

 private:
  SettingsDialog& dialog_;
};

// Builds the dialog, shows what the model shows at opening and hands every command to the
// binding; the dialog ends when the model says so.
std::unique_ptr<SettingsDialog> make_dialog(const SettingsDialogModel& model, QWidget* owner,
                                            StickSession& session, const DeviceRecord& sensor) {
  auto dialog = std::make_unique<SettingsDialog>(model.layout, owner);
  WidgetAccess opened(*dialog);
  show_opening(model, opened, session);
  dialog->set_command_handler([&model, &session, sensor](SettingsDialog& d, int id) {
    WidgetAccess controls(d);
    if (run_dialog_command(model, controls, session, id, sensor)) d.done(kDialogCancelled);
  });
  return dialog;
}

}  // namespace

// ---- units and typing ----------------------------------------------------------------------

QPointF dialog_units_of(const QFont& font) {
  const QFontMetricsF metrics(font);
  constexpr int kLetters = 52;
  const qreal average = metrics.horizontalAdvance(QStringLiteral(
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                        kLetters;
  return {average / 4, metrics.height() / 8};
}

QRect map_dialog_rect(const DialogRect& rect, QPointF units) {
  // Each edge is mapped on its own, so controls that meet in dialog units meet in pixels.
  const int left = qRound(rect.x * units.x());
  const int top = qRound(rect.y * units.y());
  const int right = qRound((rect.x + rect.width) * units.x());
  const int bottom = qRound((rect.y + rect.height) * units.y());
  return QRect(left, top, right - left, bottom - top);
}

std::u32string typed_characters(const QKeyEvent& event) {
  const int key = event.key();
  const Qt::KeyboardModifiers mods = event.modifiers();
  if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier) && key >= Qt::Key_A &&
      key <= Qt::Key_Z) {
    return std::u32string(1, static_cast<char32_t>(key - Qt::Key_A + 1));
  }
  if (key == Qt::Key_Backspace) return U"\b";
  if (key == Qt::Key_Return || key == Qt::Key_Enter) return U"\r";
  std::u32string typed;
  for (const char32_t c : event.text().toStdU32String()) {
    if (c >= U' ' && c != U'\x7f') typed += c;
  }
  return typed;
}

// ---- the dialog ----------------------------------------------------------------------------

SettingsDialog::SettingsDialog(const DialogTemplate& layout, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  register_settings_resources();
  setModal(true);
  setWindowTitle(to_qstring(layout.caption));
  QFont dialog_font = font();
  dialog_font.setFamilies({to_qstring(kDialogFont), dialog_font.family()});
  dialog_font.setPointSize(kDialogFontPoints);
  setFont(dialog_font);
  units_ = dialog_units_of(dialog_font);
  setFixedSize(map_dialog_rect({0, 0, layout.width, layout.height}, units_).size());
  // Built in table order, which is also the order Tab walks.
  for (const DialogControl& c : layout.controls) {
    QWidget* w = build(c);
    w->setAccessibleName(to_qstring(accessible_name(layout.controls, c)));
    if (c.style & kNoTabStop) w->setFocusPolicy(Qt::ClickFocus);
    if (c.id != kNoControlId) controls_[c.id] = w;
  }
}

QWidget* SettingsDialog::build(const DialogControl& c) {
  const QRect place = map_dialog_rect(row_rect(c), units_);
  QWidget* w = nullptr;
  switch (c.kind) {
    case ControlKind::kCheckBox: {
      auto* box = new QCheckBox(to_qstring(c.text), this);
      box->setEnabled((c.style & kDisabled) == 0);
      w = box;
      break;
    }
    case ControlKind::kLabel: {
      // Static text starts at the top left of its rectangle, where the layout expects it.
      auto* label = new QLabel(to_qstring(c.text), this);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      w = label;
      break;
    }
    case ControlKind::kEdit: {
      auto* edit = new QLineEdit(this);
      edit->setReadOnly((c.style & kReadOnly) != 0);
      if (c.filter != EditFilter::kNone) edit->installEventFilter(new TypingFilter(c.filter, edit));
      w = edit;
      break;
    }
    case ControlKind::kDropDownList: {
      // Its row's choices, without free text.
      auto* list = new QComboBox(this);
      for (const std::string_view name : settings_choices(c.id)) list->addItem(to_qstring(name));
      w = list;
      break;
    }
    case ControlKind::kPicture: {
      auto* drawing = new QSvgWidget(QString::fromLatin1(kRoadDrawingResource), this);
      QRect centred(0, 0, kRoadDrawingWidth, kRoadDrawingHeight);
      centred.moveCenter(place.center());
      drawing->setGeometry(centred);
      return drawing;
    }
    case ControlKind::kButton: {
      auto* button = new QPushButton(to_qstring(c.text), this);
      // No default button: without this the dialog would make Save its default when it shows
      // and press it on Enter.
      button->setAutoDefault(false);
      button->setDefault(false);
      connect(button, &QPushButton::clicked, this, [this, id = c.id] { command(id); });
      w = button;
      break;
    }
  }
  w->setGeometry(place);
  return w;
}

void SettingsDialog::command(int id) {
  if (handler_) handler_(*this, id);
}

QWidget* SettingsDialog::control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

QLineEdit* SettingsDialog::edit(int id) const { return qobject_cast<QLineEdit*>(control(id)); }
QCheckBox* SettingsDialog::check_box(int id) const { return qobject_cast<QCheckBox*>(control(id)); }
QComboBox* SettingsDialog::list(int id) const { return qobject_cast<QComboBox*>(control(id)); }

void SettingsDialog::reject() { command(kIdCancel); }

void SettingsDialog::keyPressEvent(QKeyEvent* event) {
  const bool plain = event->modifiers() == Qt::NoModifier ||
                     (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    command(kIdEnter);
    return;
  }
  QDialog::keyPressEvent(event);
}

// ---- the two dialogs -----------------------------------------------------------------------

std::unique_ptr<SettingsDialog> make_basic_settings_dialog(QWidget* owner, StickSession& session,
                                                           const DeviceRecord& sensor) {
  return make_dialog(kBasicSettingsModel, owner, session, sensor);
}

std::unique_ptr<SettingsDialog> make_advanced_settings_dialog(QWidget* owner, StickSession& session,
                                                              const DeviceRecord& sensor) {
  return make_dialog(kAdvancedSettingsModel, owner, session, sensor);
}

void run_basic_settings_widget(QWidget* owner, StickSession& session, const DeviceRecord& sensor) {
  make_basic_settings_dialog(owner, session, sensor)->exec();
}

void run_advanced_settings_widget(QWidget* owner, StickSession& session,
                                  const DeviceRecord& sensor) {
  make_advanced_settings_dialog(owner, session, sensor)->exec();
}

}  // namespace qv

/*
 * Paints the tree-node and tool bar icons at run time with QPainter on transparent pixmaps, and
 * builds the widgets the main window repeats: actions that carry a category property, fixed-font
 * text editors, single-widget pages and push buttons bound to an action. The node icons are 16 x
 * 16 and the action icons 32 x 32. Coordinates are in pixels of those pixmaps, and antialiasing is
 * on for every shape. MakePage returns a page with no parent, so the caller's layout or tab widget
 * must take it over.
 */
#include "app/MainFrmIcons.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velquon::app {

// The switch has a case for each of the eight TNodeKind values. A value outside them would leave
// the pixmap fully transparent.
QIcon NodeIcon(TNodeKind kind) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (kind) {
    case TNodeKind::Root:  // a small network of three hosts
      p.setPen(QPen(QColor(70, 90, 120), 1.2));
      p.drawLine(QPointF(8, 4), QPointF(3.5, 12));
      p.drawLine(QPointF(8, 4), QPointF(12.5, 12));
      p.drawLine(QPointF(3.5, 12), QPointF(12.5, 12));
      p.setBrush(QColor(58, 120, 200));
      // The three links are drawn before the host dots, so each dot covers the ends of the lines
      // that meet it.
      for (QPointF c : {QPointF(8, 4), QPointF(3.5, 12), QPointF(12.5, 12)})
        p.drawEllipse(c, 2.8, 2.8);
      break;
    case TNodeKind::Connection:       // a server box with a green light
    case TNodeKind::ConnectionOff: {  // a grey box with a dark light
      const bool on = kind == TNodeKind::Connection;
      p.setPen(QColor(60, 66, 76));
      p.setBrush(on ? QColor(90, 110, 140) : QColor(175, 178, 184));
      p.drawRoundedRect(QRectF(2.5, 1.5, 11, 13), 1.5, 1.5);
      p.setPen(QColor(230, 232, 236));
      for (double y : {4.5, 7.5, 10.5}) p.drawLine(QPointF(4.5, y), QPointF(8.5, y));
      p.setPen(on ? QColor(30, 110, 40) : QColor(80, 80, 80));
      p.setBrush(on ? QColor(80, 210, 90) : QColor(120, 120, 120));
      p.drawEllipse(QPointF(11.5, 12), 2.6, 2.6);
      break;
    }
    case TNodeKind::ClientGroup:
    case TNodeKind::DestinationGroup: {  // a folder, tinted by content
      // The two group kinds differ only in fill. The outline is the fill darkened by darker(150),
      // which lowers its brightness to two thirds.
      QColor fill = kind == TNodeKind::ClientGroup ? QColor(236, 196, 92) : QColor(230, 176, 70);
      p.setPen(fill.darker(150));
      p.setBrush(fill);
      QPainterPath path;
      path.moveTo(1.5, 3.5);
      path.lineTo(6, 3.5);
      path.lineTo(7.5, 5);
      path.lineTo(14.5, 5);
      path.lineTo(14.5, 13.5);
      path.lineTo(1.5, 13.5);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case TNodeKind::Client:  // a person
      p.setPen(QColor(40, 96, 60));
      p.setBrush(QColor(86, 170, 110));
      p.drawEllipse(QPointF(8, 5), 3, 3);
      p.drawRoundedRect(QRectF(3, 9, 10, 6), 3, 3);
      break;
    case TNodeKind::Queue:  // messages stacked in a line, one after another
      p.setPen(QColor(70, 80, 140));
      p.setBrush(QColor(200, 212, 245));
      for (double x : {1.5, 6.0, 10.5}) p.drawRect(QRectF(x, 4.5, 4, 7));
      break;
    case TNodeKind::Topic: {  // one message fanning out to many
      p.setPen(QPen(QColor(150, 80, 30), 1.2));
      for (double y : {3.0, 8.0, 13.0}) p.drawLine(QPointF(6, 8), QPointF(14, y));
      p.setBrush(QColor(245, 190, 120));
      p.drawEllipse(QPointF(5, 8), 3.5, 3.5);
      for (double y : {3.0, 8.0, 13.0}) p.drawEllipse(QPointF(14, y), 1.5, 1.5);
      break;
    }
  }
  return QIcon(pixmap);
}

// The pixmap is 32 x 32 while the tool bars ask for 24 x 24 icons, so QIcon scales it down when it
// is shown there.
QIcon ActionIcon(TActionIcon kind) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The prongs always run from the inner edge of one half to the inner edge of the other. With gap
  // 0 the halves span x 3 to 14 and 18 to 29 and the prongs cover 14 to 18. With gap 2.5 the
  // halves narrow to 3 to 11.5 and 20.5 to 29, and the prongs stretch to cover 11.5 to 20.5.
  auto plug = [&p](QColor color, double gap) {  // two plug halves, joined or apart
    p.setPen(QPen(color.darker(140), 1.5));
    p.setBrush(color);
    p.drawRoundedRect(QRectF(3, 10, 11 - gap, 12), 3, 3);
    p.drawRoundedRect(QRectF(18 + gap, 10, 11 - gap, 12), 3, 3);
    p.setPen(QPen(color.darker(160), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14 - gap, 13.5), QPointF(18 + gap, 13.5));
    p.drawLine(QPointF(14 - gap, 18.5), QPointF(18 + gap, 18.5));
  };
  switch (kind) {
    case TActionIcon::Connect:
      plug(QColor(76, 175, 80), 0);
      break;
    case TActionIcon::Disconnect:
      plug(QColor(214, 80, 70), 2.5);
      break;
    case TActionIcon::Run: {
      p.setPen(QPen(QColor(46, 125, 50), 1.5));
      p.setBrush(QColor(76, 175, 80));
      QPainterPath path;
      path.moveTo(9, 5);
      path.lineTo(26, 16);
      path.lineTo(9, 27);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case TActionIcon::Help: {
      p.setPen(QPen(QColor(30, 90, 170), 1.5));
      p.setBrush(QColor(66, 133, 224));
      p.drawEllipse(QRectF(3, 3, 26, 26));
      QFont font = p.font();
      font.setBold(true);
      font.setPixelSize(19);
      p.setFont(font);
      p.setPen(Qt::white);
      // The "?" is centred in the same rectangle as the circle, so it sits in the middle of the
      // disc.
      p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    case TActionIcon::Edit:
      p.setPen(QPen(QColor(90, 90, 90), 1.2));
      p.setBrush(QColor(250, 250, 250));
      p.drawRect(QRectF(5, 4, 17, 23));
      p.setPen(QPen(QColor(150, 150, 150), 1.2));
      for (double y : {10.0, 14.0, 18.0}) p.drawLine(QPointF(8, y), QPointF(19, y));
      // A thick flat-capped orange stroke across the page's lower right corner forms the pencil.
      p.setPen(QPen(QColor(200, 120, 30), 4, Qt::SolidLine, Qt::FlatCap));
      p.drawLine(QPointF(14, 25), QPointF(27, 10));
      break;
  }
  return QIcon(pixmap);
}

// The name and category are taken as Latin-1 C strings. An empty hint leaves both the tool tip and
// the status tip unset.
QAction* MakeAction(QObject* owner, const char* name, const char* category, const QString& caption,
                    const QString& hint, QStyle::StandardPixmap icon) {
  auto* action = new QAction(QApplication::style()->standardIcon(icon), caption, owner);
  action->setObjectName(QString::fromLatin1(name));
  action->setProperty("category", QString::fromLatin1(category));
  if (!hint.isEmpty()) {
    action->setToolTip(hint);
    action->setStatusTip(hint);
  }
  return action;
}

// With scrollBoth, wrapping is off and long lines scroll sideways. Without it, the editor keeps
// its default wrapping at the widget's width.
QPlainTextEdit* MakeMemo(QWidget* parent, bool scrollBoth) {
  auto* memo = new QPlainTextEdit(parent);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  memo->setFont(fixed);
  if (scrollBoth) memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  return memo;
}

// The layout is created on the page, so the page owns it and the content widget is reparented to
// the page.
QWidget* MakePage(QWidget* content, int margin) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->addWidget(content);
  return page;
}

// The icon is copied from the action once. Later icon changes on the action do not reach the
// button. Only the enabled state is followed.
QPushButton* ButtonFor(QAction* action, QWidget* parent, const QString& caption) {
  auto* button = new QPushButton(action->icon(), caption, parent);
  button->setEnabled(action->isEnabled());
  QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
  // Because the button is the context object, this connection ends when the button is destroyed,
  // even if the action lives on.
  QObject::connect(action, &QAction::changed, button,
                   [button, action] { button->setEnabled(action->isEnabled()); });
  return button;
}

}  // namespace velquon::app

// TNode, TNodeKind, TActionIcon: the main window's tree nodes, drawn icons and small widget
// factories.
#pragma once

#include <memory>

#include <QIcon>
#include <QStyle>
#include <QTreeWidgetItem>

#include "adapters/AdapterSupport.h"

class QAction;
class QObject;
class QPlainTextEdit;
class QPushButton;
class QString;
class QTreeWidget;
class QWidget;

namespace velquon::app {

// A tree node and the object it holds (none for the root and the group nodes).
// Not thread-safe: main thread only, like the tree that owns it.
class TNode : public QTreeWidgetItem {
 public:
  TNode(QTreeWidgetItem* parent, std::shared_ptr<adapters::IInterface> object)
      : QTreeWidgetItem(parent, UserType), Object(std::move(object)) {}
  TNode(QTreeWidget* tree, std::shared_ptr<adapters::IInterface> object)
      : QTreeWidgetItem(tree, UserType), Object(std::move(object)) {}
  std::shared_ptr<adapters::IInterface> Object;
};

// Connection is a connected registration, ConnectionOff one that is not.
enum class TNodeKind {
  Root,
  Connection,
  ConnectionOff,
  ClientGroup,
  Client,
  DestinationGroup,
  Queue,
  Topic
};

// Small drawn icons, one per node kind (selected icon = normal icon).
QIcon NodeIcon(TNodeKind kind);

enum class TActionIcon { Connect, Disconnect, Run, Help, Edit };

// Drawn tool bar icons where the style's stock icons say the wrong thing.
QIcon ActionIcon(TActionIcon kind);

// An action named `name` (its object name) in `category`, with the style's `icon`; the hint
// becomes tool tip and status tip.
QAction* MakeAction(QObject* owner, const char* name, const char* category, const QString& caption,
                    const QString& hint, QStyle::StandardPixmap icon);

// A fixed-font text editor; `scrollBoth` turns line wrapping off.
QPlainTextEdit* MakeMemo(QWidget* parent, bool scrollBoth);

// A page with one widget filling it.
QWidget* MakePage(QWidget* content, int margin = 6);

// A push button that triggers `action` and follows its enabling.
QPushButton* ButtonFor(QAction* action, QWidget* parent, const QString& caption);

}  // namespace velquon::app

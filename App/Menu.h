#pragma once

// The menu-bar menu, the target-language picker and the shortcut recorder's model.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

class QAction;
class QMenu;

namespace corvane {

class Delegate;

// The target-language picker over the user default "target"; it keeps no state of its own.
class TargetPicker : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool asks READ asks WRITE setAsks NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    // Each row: {"text": shown text, "value": code, empty for the placeholder}.
    Q_PROPERTY(QVariantList rows READ rowList NOTIFY changed)
    // The chosen code, empty when no row is chosen.
    Q_PROPERTY(QString selection READ selectionText NOTIFY changed)
public:
    struct Row {
        QString text;
        std::optional<QString> value;
        bool operator==(const Row&) const = default;
    };

    explicit TargetPicker(QObject* parent = nullptr);

    // A language's own name with its code as the value, for each code.
    static QList<Row> languageRows(const QStringList& codes);
    static QList<Row> rows(bool asks, const std::optional<QString>& stored);
    static std::optional<QString> selection(bool asks, const std::optional<QString>& stored);
    static std::optional<QString> stored();
    // Stores a code under "target"; none removes it.
    static void choose(const std::optional<QString>& code);

    bool asks() const { return asks_; }
    void setAsks(bool asks);
    QString title() const;
    QVariantList rowList() const;
    QString selectionText() const { return selection(asks_, stored()).value_or(QString()); }
    Q_INVOKABLE void pick(const QString& code) { choose(code.isEmpty() ? std::nullopt : std::optional(code)); }

    // The picker as a submenu of checkable rows.
    static void fill(QMenu& menu, bool asks);

signals:
    void changed();

private:
    bool asks_ = false;
};

// A recorder control's model, bound to one shortcut name.
class ShortcutRecorderModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    // The combination as the user reads it, empty when none.
    Q_PROPERTY(QString text READ text NOTIFY changed)
    // The title of our other shortcut that holds the combination refused last; empty otherwise.
    Q_PROPERTY(QString holder READ holder NOTIFY changed)
public:
    explicit ShortcutRecorderModel(QObject* parent = nullptr);
    QString name() const { return name_; }
    void setName(const QString& name);
    QString text() const;
    QString holder() const { return holder_; }
    // Records a key with its modifiers; false when it cannot serve (a lone modifier, no modifier,
    // held by another of our names, or taken by another program).
    Q_INVOKABLE bool record(int key, int modifiers);
    Q_INVOKABLE void clear();

signals:
    void changed();
    // After every recorded or cleared combination.
    void recorded();

private:
    QString name_;
    QString holder_;
};

// The menu-bar menu's entries, over the delegate's controllers.
class MenuItems : public QObject {
    Q_OBJECT
public:
    MenuItems(Delegate& delegate, QMenu& menu);
    // The combination of a shortcut name as a menu shows it; empty when none.
    static QString decoration(const QString& name);

private:
    void build();
    Delegate& delegate_;
    QMenu& menu_;
    QMenu* picker_ = nullptr;
};

} // namespace corvane

// A Qt window for the reading tests: a line edit, a plain text edit and a line edit ("proxied")
// inside nested containers that pass their focus to it, as terminal panes do; driven over stdin
// like gtk_window.py (focus, set, select, text; offsets in UTF-16 units).

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void answer(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("corvane-qt-window"));
    window.resize(500, 300);
    auto* layout = new QVBoxLayout(&window);
    auto* line = new QLineEdit;
    auto* plain = new QPlainTextEdit;
    layout->addWidget(line);
    layout->addWidget(plain);
    // A focus proxy makes Qt report its container focused too, with an unfocused one between.
    auto* pane = new QFrame;
    auto* between = new QWidget(pane);
    auto* proxied = new QLineEdit(between);
    (new QVBoxLayout(between))->addWidget(proxied);
    (new QVBoxLayout(pane))->addWidget(between);
    pane->setFocusProxy(proxied);
    pane->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(pane);
    window.show();
    window.activateWindow();

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string text;
        if (!std::getline(std::cin, text)) {
            app.quit();
            return;
        }
        const QList<QByteArray> words = QByteArray::fromStdString(text).split(' ');
        const QByteArray command = words.value(0);
        const QByteArray name = words.value(1);
        QLineEdit* field = name == "line" ? line : name == "proxied" ? proxied : nullptr;
        const bool isLine = field != nullptr;
        if (command == "focus") {
            window.activateWindow();
            name == "proxied" ? pane->setFocus() : isLine ? field->setFocus() : plain->setFocus();
            answer("ok");
        } else if (command == "set") {
            const QString value = QString::fromUtf8(QByteArray::fromBase64(words.value(2)));
            isLine ? field->setText(value) : plain->setPlainText(value);
            answer("ok");
        } else if (command == "select") {
            const int start = words.value(2).toInt();
            const int end = words.value(3).toInt();
            if (isLine) {
                field->setSelection(start, end - start);
            } else {
                QTextCursor cursor = plain->textCursor();
                cursor.setPosition(start);
                cursor.setPosition(end, QTextCursor::KeepAnchor);
                plain->setTextCursor(cursor);
            }
            answer("ok");
        } else if (command == "text") {
            answer("text " + (isLine ? field->text() : plain->toPlainText()).toUtf8().toBase64());
        } else {
            answer("unknown");
        }
    });
    answer("ready");
    return app.exec();
}

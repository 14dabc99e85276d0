// A Qt window for the reading tests: a line edit and a plain text edit, driven over stdin like
// gtk_window.py (focus, set, select, text; offsets in UTF-16 units).

#include <QApplication>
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
        const bool isLine = words.value(1) == "line";
        if (command == "focus") {
            window.activateWindow();
            isLine ? line->setFocus() : plain->setFocus();
            answer("ok");
        } else if (command == "set") {
            const QString value = QString::fromUtf8(QByteArray::fromBase64(words.value(2)));
            isLine ? line->setText(value) : plain->setPlainText(value);
            answer("ok");
        } else if (command == "select") {
            const int start = words.value(2).toInt();
            const int end = words.value(3).toInt();
            if (isLine) {
                line->setSelection(start, end - start);
            } else {
                QTextCursor cursor = plain->textCursor();
                cursor.setPosition(start);
                cursor.setPosition(end, QTextCursor::KeepAnchor);
                plain->setTextCursor(cursor);
            }
            answer("ok");
        } else if (command == "text") {
            answer("text " + (isLine ? line->text() : plain->toPlainText()).toUtf8().toBase64());
        } else {
            answer("unknown");
        }
    });
    answer("ready");
    return app.exec();
}

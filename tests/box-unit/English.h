#pragma once

// The shipped English table, so that tests compare with the texts users read: without a table
// qtTrId gives the id back, and a wrong number in a formatted text would go unseen.

#include <QCoreApplication>
#include <QTranslator>

namespace corvane::test {

inline bool loadEnglish()
{
    static QTranslator* table = [] {
        auto* t = new QTranslator;
        if (!t->load(QStringLiteral("corvane_en"), QStringLiteral(CORVANE_QM_DIR)) || !QCoreApplication::installTranslator(t)) {
            delete t;
            return static_cast<QTranslator*>(nullptr);
        }
        return t;
    }();
    return table != nullptr;
}

} // namespace corvane::test

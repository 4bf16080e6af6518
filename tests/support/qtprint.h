#pragma once
// Lets a failed comparison of Qt texts show the texts instead of their bytes.
#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// The commands a device ran, one line each with every word in brackets: "[rm][-rf][x]".
inline QString describe(const std::vector<std::vector<std::string>>& commands)
{
    QStringList lines;
    for (const auto& argv : commands) {
        QString text;
        for (const std::string& word : argv)
            text += '[' + QString::fromStdString(word) + ']';
        lines << text;
    }
    return lines.join('\n');
}

#pragma once

#include <QString>

class Prompts;

/// The text of the "Help" message: the formats handled and where to ask for more.
QString helpMessageText();
/// "Help": shows the format help message.
void PushButton6_ClickHandler(Prompts &prompts, const QString &appTitle);

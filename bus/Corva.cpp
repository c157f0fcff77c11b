#include "Corva.h"

// Thin stand-in until the bus client exists: it never connects and sends nothing.
Corva::Corva(const QString &, const QString &, const QString &, const QString &) {}
Corva::~Corva() = default;
void Corva::start() {}
void Corva::answer(const SMsg &, const QString &) {}
void Corva::sendEvent(const QString &) {}
void Corva::receive() {}
void Corva::reConnect() {}
void Corva::connected() {}
void Corva::disconnected() {}

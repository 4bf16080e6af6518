#include "object.h"

#include "collect/crash.h"
#include "collect/logs.h"

Object::Object() = default;

Object::~Object() = default;

// The result texts sit in the generic QObject context of the catalogue.
void Object::logCollect()
{
    const auto result = m_handler.collectLog();
    m_isLogCollectDone = true;
    emit sigFinish();
    emit sig(QObject::tr(kivo::collect::resultText(result)));
}

void Object::crashCollect()
{
    const auto result = m_handler.collectCrash();
    m_isCrashCollectDone = true;
    emit sigFinish();
    emit sig(QObject::tr(kivo::collect::resultText(result)));
}

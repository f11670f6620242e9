#pragma once
// Stands in for logind in every test: it only records what was asked, so no
// test can shut down, suspend or log off the machine.

#include "shell/power_manager.h"

#include <QList>

class TFakePowerManager : public TPowerManager
{
public:
    bool request(TShutdownWindowsType type) override
    {
        requests.append(type);
        return accept;
    }

    QList<TShutdownWindowsType> requests;
    bool accept = true;
};

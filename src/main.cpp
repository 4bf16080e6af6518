#include "platform/qclog.h"

int main(int argc, char** argv)
{
    QC_LOG("start...");
    int code = 1;
    (void)argv;
    (void)argc;
    QC_LOG("end...");
    return code;
}

/*
 * Defines the policy's destructor out of line, with the default body.
 */
#include "platform/httptlspolicy.h"

HttpTlsPolicy::~HttpTlsPolicy() = default;

#pragma once

/// Empty base of the program's own exception types. Exceptions never leave the
/// operation that throws them: the operation catches, logs and turns them into a
/// reply, an abort or a false result.
class Exception
{
public:
    virtual ~Exception() = default;
};

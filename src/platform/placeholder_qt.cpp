// Keeps the library non-empty until its first unit lands.
namespace tunivox { void platformQtLinked() {} }

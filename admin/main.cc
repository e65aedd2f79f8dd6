// The administration program.
int main() { return 0; }

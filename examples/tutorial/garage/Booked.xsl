<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Layout.xsl"/>
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="booked" select="document/Booked"/>
    <xsl:call-template name="page">
      <xsl:with-param name="title">Rendez-vous enregistré</xsl:with-param>
      <xsl:with-param name="body">
        <h2>Rendez-vous enregistré</h2>
        <p id="booked"><xsl:value-of select="$booked/customer | $booked/CUSTOMER"/>, nous vous
          attendons le <xsl:value-of select="$booked/day | $booked/DAY"/> pour :
          <xsl:value-of select="$booked/service | $booked/SERVICE"/>
          (<xsl:value-of select="$booked/price | $booked/PRICE"/> €).</p>
        <p>Une confirmation part par e-mail.</p>
        <p><a href="/">Tous les rendez-vous</a></p>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
